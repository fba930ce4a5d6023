// Programs killed with SIGKILL at chosen requests and at random moments, alone
// and many at once: every job ends queued once or finished once, a finish
// that was answered is kept, the world always loads and the next run leaves
// nothing behind.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/world_dir.h"
#include "world/world.h"

namespace {

using nwtest::job_bytes;
using nwtest::WorldDir;

std::string success_output(uint32_t number, size_t size) {
    return "\nProcessed Job successfully:\nJobNum: " + std::to_string(number) +
           "    size: " + std::to_string(size) + "\nSuccess\n";
}

// Failed assertions of the running test so far, to tell which case held.
int failures() {
    const ::testing::TestResult* r =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < r->total_part_count(); ++i) n += r->GetTestPartResult(i).failed() ? 1 : 0;
    return n;
}

// The seed of the random moments: --gtest_random_seed when given, so that a
// soak can vary them.
unsigned seed(unsigned fallback) {
    const int given = ::testing::UnitTest::GetInstance()->random_seed();
    return given != 0 ? static_cast<unsigned>(given) : fallback;
}

// The world loads as a program would load it.
void expect_world_loads(const WorldDir& w, const std::string& what) {
    EXPECT_NO_THROW(nwworld::load_world(w.dir)) << what;
}

struct KillPoint {
    const char* version;
    const char* ncp;
    const char* when;
    bool finish_answered;  // the job's finish was answered before the kill
};

TEST(KillKestor, AtEveryRequestTheJobIsFinishedOnceOrQueued) {
    // KESTOR's requests in order, in both queue formats.
    const KillPoint points[] = {
        {"3.11", "23/28", "after", false},   {"3.11", "23/53", "after", false},
        {"3.11", "23/111", "before", false}, {"3.11", "23/111", "after", false},
        {"3.11", "23/129", "after", false},  {"3.11", "23/122", "after", false},
        {"3.11", "23/124", "before", false}, {"3.11", "23/124", "after", false},
        {"3.11", "23/135", "after", false},  {"3.11", "72", "before", false},
        {"3.11", "72", "after", false},      {"3.11", "23/131", "before", false},
        {"3.11", "23/131", "after", true},   {"3.11", "23/112", "before", true},
        {"3.11", "23/112", "after", true},   {"2.15", "23/22", "after", false},
        {"2.15", "23/111", "after", false},  {"2.15", "23/107", "after", false},
        {"2.15", "23/108", "after", false},  {"2.15", "23/113", "after", false},
        {"2.15", "23/120", "after", false},  {"2.15", "72", "after", false},
        {"2.15", "23/114", "before", false}, {"2.15", "23/114", "after", true},
        {"2.15", "23/112", "after", true},
    };
    const std::string bytes = job_bytes(3000);
    unsigned tried = 0, held = 0;
    for (const KillPoint& p : points) {
        const std::string what = std::string(p.version) + " kill " + p.when + " " + p.ncp;
        const int before = failures();
        WorldDir w("shell", p.version);
        w.world["buffer_size"] = 1024;
        w.add_job(1, bytes);
        w.add_fault({{"ncp", p.ncp}, {"kill", p.when}});
        const nwtest::ProgramResult killed = w.kestor();
        ++tried;
        EXPECT_EQ(killed.signal, SIGKILL) << what << ": the request was never made";
        expect_world_loads(w, what);
        if (p.finish_answered) {
            // Answered means kept: the job is gone and its bytes are out in full.
            EXPECT_TRUE(w.saved_jobs().empty()) << what;
            EXPECT_EQ(w.printq_out(), bytes) << what;
        } else {
            ASSERT_EQ(w.saved_jobs().size(), 1u) << what;
        }
        // The next run finds the job free again, or finds none.
        const nwtest::ProgramResult next = w.kestor();
        if (p.finish_answered) {
            EXPECT_EQ(next.out, "there are no jobs in the print queue") << what;
            EXPECT_EQ(next.status, 1) << what;
        } else {
            const uint32_t shown = std::string(p.version) == "2.15" ? 0x100 : 1;
            EXPECT_EQ(next.out, success_output(shown, bytes.size())) << what << "\n" << next.err;
            EXPECT_EQ(next.status, 0) << what;
        }
        EXPECT_EQ(w.printq_out(), bytes) << what;
        EXPECT_TRUE(w.saved_jobs().empty()) << what;
        EXPECT_FALSE(w.station_attached()) << what;
        EXPECT_EQ(w.leftovers(), std::vector<std::string>{}) << what;
        expect_world_loads(w, what);
        if (failures() == before) ++held;
    }
    std::printf("KESTOR killed at chosen requests: %u tried, %u held\n", tried, held);
}

TEST(KillMundivel, AnAnsweredChangeIsKeptAndAnUnansweredOneIsNot) {
    const KillPoint points[] = {
        {"3.11", "23/65", "before", false},
        {"3.11", "23/65", "after", true},
    };
    unsigned tried = 0, held = 0;
    for (const KillPoint& p : points) {
        const std::string what = std::string("kill ") + p.when + " " + p.ncp;
        const int before = failures();
        WorldDir w;
        w.world["connections"][0]["user"] = "SUPERVISOR";
        w.add_fault({{"ncp", p.ncp}, {"kill", p.when}});
        const nwtest::ProgramResult killed = w.mundivel({"BOB", "FS1", "PRINTQ_0"}, "a");
        ++tried;
        ASSERT_EQ(killed.signal, SIGKILL) << what;
        expect_world_loads(w, what);
        const std::vector<std::string> expected = p.finish_answered
                                                      ? std::vector<std::string>{"ALICE", "BOB"}
                                                      : std::vector<std::string>{"ALICE"};
        EXPECT_EQ(w.saved_queue_servers(), expected) << what;
        EXPECT_EQ(w.leftovers(), std::vector<std::string>{}) << what;
        if (failures() == before) ++held;
    }
    std::printf("MUNDIVEL killed at chosen requests: %u tried, %u held\n", tried, held);
}

// What the runs on one world did to its jobs, from their output and the
// world afterwards.
struct Outcome {
    std::map<uint32_t, unsigned> reported;  // job number -> runs that reported it processed
};

uint32_t reported_job(const std::string& out) {
    const std::string mark = "JobNum: ";
    const std::size_t at = out.find(mark);
    return at == std::string::npos
               ? 0
               : static_cast<uint32_t>(std::stoul(out.substr(at + mark.size())));
}

nwtest::ProgramRun kestor_run(const WorldDir& w, const std::filesystem::path& cwd) {
    nwtest::ProgramRun r{NW_KESTOR, {"FS1", "PRINTQ_0"}, cwd, {}, ""};
    r.env["NWSTATION"] = w.dir.string();
    return r;
}

// Serves every job that is left, one run at a time, and checks that each job
// was processed exactly once overall and that nothing is left behind.
void drain_and_check(WorldDir& w, const std::map<uint32_t, std::string>& jobs,
                     const std::set<uint32_t>& gone_while_killed, Outcome& outcome,
                     const std::string& what) {
    expect_world_loads(w, what);
    const std::filesystem::path cwd = w.root / "drain";
    std::filesystem::create_directories(cwd);
    for (std::size_t i = 0; i <= jobs.size(); ++i) {
        const nwtest::ProgramResult r = nwtest::run_program(kestor_run(w, cwd));
        if (r.status != 0) {
            EXPECT_EQ(r.out, "there are no jobs in the print queue") << what << "\n" << r.err;
            break;
        }
        ++outcome.reported[reported_job(r.out)];
    }
    EXPECT_TRUE(w.saved_jobs().empty()) << what;
    EXPECT_FALSE(w.station_attached()) << what;
    EXPECT_EQ(w.leftovers(), std::vector<std::string>{}) << what;
    for (const auto& [number, bytes] : jobs) {
        const unsigned times = outcome.reported[number] + (gone_while_killed.count(number) ? 1 : 0);
        EXPECT_EQ(times, 1u) << what << ": job " << number;
    }
}

// A busy machine may keep a run waiting for the lock long enough to say so;
// nothing else may come on stderr.
void expect_only_lock_waits(const std::string& err) {
    std::size_t at = 0;
    while (at < err.size()) {
        const std::size_t end = err.find('\n', at);
        const std::string line =
            err.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const bool named = line.rfind("kestor: ", 0) == 0 || line.rfind("mundivel: ", 0) == 0;
        EXPECT_TRUE(named && line.find(": waiting for the lock of world ") != std::string::npos)
            << err;
        at = end == std::string::npos ? err.size() : end + 1;
    }
}

// The jobs a killed run took away: gone from the queue although no run reported them.
std::set<uint32_t> gone_jobs(const WorldDir& w, const std::map<uint32_t, std::string>& jobs,
                             const Outcome& outcome) {
    std::set<uint32_t> left;
    for (const auto& job : w.saved_jobs()) left.insert(job["number"].get<uint32_t>());
    std::set<uint32_t> gone;
    for (const auto& [number, bytes] : jobs)
        if (!left.count(number) && !outcome.reported.count(number)) gone.insert(number);
    return gone;
}

TEST(KillKestor, AtRandomMomentsNothingIsLostOrServedTwice) {
    std::mt19937 random(seed(20261222));
    unsigned tried = 0, held = 0, killed = 0, midway = 0;
    // The moments span a whole run: as long as one takes here, and a little more.
    long run_us = 0;
    {
        WorldDir w;
        w.add_job(1, job_bytes(5001, 1));
        w.add_job(2, job_bytes(5002, 2));
        w.write_world();
        const auto start = std::chrono::steady_clock::now();
        nwtest::run_program(kestor_run(w, w.cwd));
        run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
    }
    for (int round = 0; round < 40; ++round) {
        const std::string what = "round " + std::to_string(round);
        const int before = failures();
        WorldDir w;
        std::map<uint32_t, std::string> jobs;
        for (uint32_t n = 1; n <= 2; ++n) jobs[n] = job_bytes(5000 + n, n);
        for (const auto& [n, bytes] : jobs) w.add_job(n, bytes);
        w.write_world();
        const nwtest::StartedProgram p = nwtest::start_program(kestor_run(w, w.cwd));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (run_us * 5 / 4 + 1)));
        ::kill(p.pid, SIGKILL);
        const nwtest::ProgramResult r = nwtest::wait_program(p);
        ++tried;
        Outcome outcome;
        if (r.signal == 0 && r.status == 0) ++outcome.reported[reported_job(r.out)];
        const std::set<uint32_t> gone = gone_jobs(w, jobs, outcome);
        if (r.signal == SIGKILL) {
            ++killed;
            // Killed after it changed the world: attached, a job in service or finished.
            bool in_service = false;
            for (const auto& job : w.saved_jobs())
                in_service = in_service || nwtest::job_in_service(job);
            if (w.station_attached() || in_service || !gone.empty()) ++midway;
        }
        // A job that a killed run finished was copied out in full first.
        for (uint32_t n : gone) EXPECT_EQ(w.printq_out(), jobs[n]) << what;
        drain_and_check(w, jobs, gone, outcome, what);
        if (failures() == before) ++held;
    }
    std::printf(
        "KESTOR killed at random moments: %u tried, %u killed (%u after changing the world), "
        "%u held\n",
        tried, killed, midway, held);
}

TEST(KillKestor, ManyAtOnceWithSomeKilledServeEveryJobOnce) {
    std::mt19937 random(seed(7));
    unsigned runs = 0, killed = 0, rounds_held = 0;
    const int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        const std::string what = "round " + std::to_string(round);
        const int before = failures();
        WorldDir w;
        std::map<uint32_t, std::string> jobs;
        for (uint32_t n = 1; n <= 12; ++n) jobs[n] = job_bytes(2000 + n, n);
        for (const auto& [n, bytes] : jobs) w.add_job(n, bytes);
        w.write_world();
        std::vector<nwtest::StartedProgram> started;
        for (int i = 0; i < 12; ++i) {
            const std::filesystem::path cwd = w.root / ("run" + std::to_string(i));
            std::filesystem::create_directories(cwd);
            started.push_back(nwtest::start_program(kestor_run(w, cwd)));
        }
        // A MUNDIVEL on the same world at the same time.
        nwtest::ProgramRun m{NW_MUNDIVEL, {"BOB", "FS1", "PRINTQ_0"}, w.root / "run0", {}, "a"};
        m.env["NWSTATION"] = w.dir.string();
        const nwtest::StartedProgram mundivel = nwtest::start_program(m);
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            ::kill(started[random() % started.size()].pid, SIGKILL);
        }
        Outcome outcome;
        for (const auto& p : started) {
            const nwtest::ProgramResult r = nwtest::wait_program(p);
            ++runs;
            if (r.signal != 0)
                ++killed;
            else if (r.status == 0)
                ++outcome.reported[reported_job(r.out)];
            else {
                // Another run took the job it listed first, or took every job: it
                // ends quietly, or says that none is left.
                EXPECT_TRUE(r.out.empty() || r.out == "there are no jobs in the print queue")
                    << what << "\n"
                    << r.out;
                expect_only_lock_waits(r.err);
            }
        }
        nwtest::wait_program(mundivel);
        const std::set<uint32_t> gone = gone_jobs(w, jobs, outcome);
        drain_and_check(w, jobs, gone, outcome, what);
        if (failures() == before) ++rounds_held;
    }
    std::printf("KESTORs at once: %u runs in %d rounds, %u killed, %u rounds held\n", runs, rounds,
                killed, rounds_held);
}

}  // namespace

namespace {

TEST(ManyAtOnce, TwentyKestorsAndMundivelsServeTwentyJobsEachOnce) {
    WorldDir w;
    std::map<uint32_t, std::string> jobs;
    for (uint32_t n = 1; n <= 20; ++n) jobs[n] = job_bytes(3000 + n, n);
    for (const auto& [n, bytes] : jobs) w.add_job(n, bytes);
    w.write_world();
    std::vector<nwtest::StartedProgram> started;
    std::vector<std::filesystem::path> cwds;
    for (int i = 0; i < 20; ++i) {
        cwds.push_back(w.root / ("at-once" + std::to_string(i)));
        std::filesystem::create_directories(cwds.back());
        started.push_back(nwtest::start_program(kestor_run(w, cwds.back())));
        // MUNDIVELs change Q_SERVERS of the same queue meanwhile (refused: ALICE is no SUPERVISOR).
        nwtest::ProgramRun m{NW_MUNDIVEL, {"BOB", "FS1", "PRINTQ_0"}, cwds.back(), {}, "a"};
        m.env["NWSTATION"] = w.dir.string();
        started.push_back(nwtest::start_program(m));
    }
    Outcome outcome;
    unsigned kestors = 0, served = 0, quiet = 0;
    for (std::size_t i = 0; i < started.size(); ++i) {
        const nwtest::ProgramResult r = nwtest::wait_program(started[i]);
        // Only a line saying that it waited for the lock may come on stderr.
        expect_only_lock_waits(r.err);
        if (i % 2 == 1) {
            EXPECT_EQ(r.status, 248) << r.out << r.err;
            continue;
        }
        ++kestors;
        if (r.status != 0) {
            // The job it listed first was finished by another before it read its entry:
            // it ends quietly, and a later run serves what is left.
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_EQ(r.out, "") << r.err;
            ++quiet;
            continue;
        }
        const uint32_t number = reported_job(r.out);
        ++outcome.reported[number];
        ++served;
        std::ifstream in(cwds[i / 2] / "printq.out", std::ios::binary);
        const std::string out((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        EXPECT_EQ(out, jobs[number]) << "job " << number;
    }
    drain_and_check(w, jobs, {}, outcome, "twenty at once");
    std::printf(
        "KESTORs at once without kills: %u runs, %u served a job, %u ended quietly; "
        "every job served once: %s\n",
        kestors, served, quiet, ::testing::Test::HasFailure() ? "no" : "yes");
}

}  // namespace
