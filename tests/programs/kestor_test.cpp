// KESTOR run as a process on worlds of its own: what it prints, its exit
// status, "printq.out" and the queue afterwards.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/programs/world_dir.h"

namespace {

class Kestor : public nwtest::ProgramScenario {};

using nwtest::job_bytes;
using nwtest::WorldDir;

constexpr const char* kUsage = "Usage: KESTOR <servername> <queue name>\n";

bool older_format(const std::string& version) { return version == "2.15" || version == "3.10"; }

// The job number as KESTOR prints it: the older format keeps the 16-bit wire
// number, high byte first, in the low bytes of the 32-bit field.
uint32_t shown_job_number(const std::string& version, uint16_t number) {
    return older_format(version) ? static_cast<uint32_t>((number >> 8) | ((number & 0xFF) << 8))
                                 : number;
}

std::string success_output(uint32_t shown_number, size_t size) {
    return "\nProcessed Job successfully:\nJobNum: " + std::to_string(shown_number) +
           "    size: " + std::to_string(size) + "\nSuccess\n";
}

std::string failure_output(size_t processed, size_t size) {
    return "\nProcessing failure: " + std::to_string(processed) + " bytes of " +
           std::to_string(size) + " processed\nSuccess\n";
}

// The job is back in the queue, unchanged and free for any server to take.
void expect_job_queued(const WorldDir& w, uint32_t number, const std::string& what) {
    const nlohmann::json jobs = w.saved_jobs();
    ASSERT_EQ(jobs.size(), 1u) << what;
    EXPECT_EQ(jobs[0]["number"], number) << what;
    EXPECT_FALSE(nwtest::job_in_service(jobs[0])) << what << "\n" << jobs[0].dump();
    EXPECT_FALSE(w.station_attached()) << what;
}

TEST_F(Kestor, ServesAJobOnEveryRequesterAndServerVersion) {
    const std::string bytes = job_bytes(20000);
    for (const char* requester : {"shell", "vlm", "both", "both-noprobe"}) {
        for (const char* version : {"2.15", "3.10", "3.11", "4.0", "1.0"}) {
            const std::string what = std::string(requester) + " " + version;
            WorldDir w(requester, version);
            w.add_job(1, bytes);
            const nwtest::ProgramResult r = w.kestor();
            EXPECT_EQ(r.out, success_output(shown_job_number(version, 1), 20000)) << what;
            EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
            EXPECT_EQ(w.printq_out(), bytes) << what;
            EXPECT_TRUE(w.saved_jobs().empty()) << what;
            EXPECT_FALSE(w.station_attached()) << what;
        }
    }
}

TEST_F(Kestor, CopiesJobFilesOfEverySizeByteForByte) {
    for (const char* version : {"3.10", "3.11"}) {
        for (const size_t size : {size_t{0}, size_t{1}, size_t{8191}, size_t{8192}, size_t{20000},
                                  size_t{(1u << 20) + 3}}) {
            const std::string what = std::string(version) + " size " + std::to_string(size);
            WorldDir w("shell", version);
            const std::string bytes = job_bytes(size, static_cast<unsigned>(size));
            w.add_job(0x0102, bytes);
            const nwtest::ProgramResult r = w.kestor();
            EXPECT_EQ(r.out, success_output(shown_job_number(version, 0x0102), size)) << what;
            EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
            ASSERT_TRUE(w.has_printq_out()) << what;
            EXPECT_TRUE(w.printq_out() == bytes) << what;
            EXPECT_TRUE(w.saved_jobs().empty()) << what;
            // A finished job's file is gone when the program ends, large or small.
            EXPECT_EQ(w.leftovers(), std::vector<std::string>{}) << what;
        }
    }
}

TEST_F(Kestor, TakesTheFirstJobAndLeavesTheOthers) {
    WorldDir w;
    w.add_job(7, job_bytes(300, 7));
    w.add_job(9, job_bytes(500, 9));
    const nwtest::ProgramResult r = w.kestor({"fs1", "printq_0"});
    EXPECT_EQ(r.out, success_output(7, 300));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(w.printq_out(), job_bytes(300, 7));
    expect_job_queued(w, 9, "second job");
}

// KESTOR services jobs of type 0 only: a first job of another type is not
// handed out, and the job of type 0 behind it is the one served.
TEST_F(Kestor, ServicesJobsOfTypeZeroOnly) {
    for (const char* version : {"3.10", "3.11"}) {
        WorldDir w("shell", version);
        w.add_job(7, job_bytes(300, 7), 5);
        nwtest::ProgramResult r = w.kestor();
        EXPECT_EQ(r.out, "") << version;
        EXPECT_EQ(r.status, 1) << version;
        EXPECT_FALSE(w.has_printq_out()) << version;
        expect_job_queued(w, 7, version);

        w.add_job(9, job_bytes(500, 9), 0);
        r = w.kestor();
        EXPECT_EQ(r.status, 0) << version << "\n" << r.out;
        EXPECT_TRUE(w.printq_out() == job_bytes(500, 9)) << version;
        expect_job_queued(w, 7, version);
    }
}

TEST_F(Kestor, BadArgumentsGiveTheUsageLineBeforeAnyRequest) {
    const std::string name50(50, 'Q');
    const std::vector<std::vector<std::string>> cases = {
        {}, {"FS1"}, {"FS1", "PRINTQ_0", "X"}, {name50, "PRINTQ_0"}, {"FS1", name50}};
    for (const auto& arguments : cases) {
        WorldDir w;
        w.add_job(1, job_bytes(100));
        const std::string trace = (w.root / "t.pcap").string();
        const nwtest::ProgramResult r = w.kestor(arguments, {{"NWTRACE", trace}});
        const std::string what = std::to_string(arguments.size()) + " arguments";
        EXPECT_EQ(r.out, kUsage) << what;
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_FALSE(w.has_printq_out()) << what;
        expect_job_queued(w, 1, what);
        // A pcap file with no packet is its 24-byte header alone.
        EXPECT_TRUE(!std::filesystem::exists(trace) || std::filesystem::file_size(trace) == 24)
            << what;
    }
}

// 49 characters still fit: the name goes to the server whole, which knows
// no such queue (the bindery's names end at 47).
TEST_F(Kestor, NamesOfFortyNineCharactersGoToTheServer) {
    WorldDir w;
    w.add_job(1, job_bytes(10));
    const std::string trace = (w.root / "t.pcap").string();
    const nwtest::ProgramResult r = w.kestor({"fs1", std::string(49, 'q')}, {{"NWTRACE", trace}});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    expect_job_queued(w, 1, "49 characters");
    EXPECT_GT(std::filesystem::file_size(trace), 24u);
}

TEST_F(Kestor, EmptyQueueIsReportedWithoutOutputFile) {
    WorldDir w;
    const nwtest::ProgramResult r = w.kestor();
    EXPECT_EQ(r.out, "there are no jobs in the print queue");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(w.has_printq_out());
    EXPECT_FALSE(w.station_attached());
}

TEST_F(Kestor, NoRequesterEndsQuietly) {
    WorldDir w("none");
    w.add_job(1, job_bytes(100));
    const nwtest::ProgramResult r = w.kestor();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(w.has_printq_out());
    expect_job_queued(w, 1, "no requester");
}

// printq.out that cannot be opened aborts the job; NWLOG adds the system's
// reason on stderr, and standard output stays the same.
TEST_F(Kestor, OutputFileThatCannotBeOpenedAbortsTheJob) {
    struct Case {
        const char* what;
        std::string logged;
    } cases[] = {
        {"read-only printq.out", "DOS open printq.out refused: Permission denied\n"},
        {"printq.out a folder", "DOS open printq.out refused: Is a directory\n"},
    };
    for (const Case& c : cases) {
        WorldDir w;
        w.add_job(1, job_bytes(20000));
        if (std::string(c.what) == "printq.out a folder") {
            std::filesystem::create_directory(w.cwd / "printq.out");
        } else {
            std::ofstream(w.cwd / "printq.out", std::ios::binary) << "keep";
            ASSERT_EQ(chmod((w.cwd / "printq.out").c_str(), 0444), 0);
        }
        for (const bool logged : {false, true}) {
            const nwtest::ProgramResult r =
                logged ? w.kestor({"FS1", "PRINTQ_0"}, {{"NWLOG", "1"}}) : w.kestor();
            EXPECT_EQ(r.out, "\nFailed.  Could not open output file.") << c.what;
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_EQ(r.err, logged ? nwtest::machine_name_prefix("kestor") + c.logged : "")
                << c.what;
            expect_job_queued(w, 1, c.what);
        }
        if (std::filesystem::is_regular_file(w.cwd / "printq.out")) {
            EXPECT_EQ(w.printq_out(), "keep");
        }
    }
}

TEST_F(Kestor, LongerOutputFileIsCutToTheJob) {
    WorldDir w;
    const std::string bytes = job_bytes(20000);
    w.add_job(1, bytes);
    {
        std::ofstream old(w.cwd / "printq.out", std::ios::binary);
        old << std::string(30000, 'x');
    }
    const nwtest::ProgramResult r = w.kestor();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(w.printq_out() == bytes);
}

TEST_F(Kestor, FailedReadAbortsTheJobWithWhatArrived) {
    for (const char* version : {"3.10", "3.11"}) {
        WorldDir w("shell", version);
        const std::string bytes = job_bytes(20000);
        w.add_job(1, bytes);
        w.add_fault({{"dos", "read"}, {"nth", 2}, {"error", 5}});
        const nwtest::ProgramResult r = w.kestor();
        EXPECT_EQ(r.out, failure_output(8192, 20000)) << version;
        EXPECT_EQ(r.status, 1) << version;
        EXPECT_TRUE(w.printq_out() == bytes.substr(0, 8192)) << version;
        expect_job_queued(w, 1, version);
    }
}

TEST_F(Kestor, FullDiskAbortsTheJobWithWhatWasWritten) {
    const std::string bytes = job_bytes(20000);
    for (const uint64_t room :
         {uint64_t{0}, uint64_t{100}, uint64_t{8192}, uint64_t{8193}, uint64_t{19999}}) {
        WorldDir w;
        w.add_job(1, bytes);
        w.add_fault({{"dos", "write"}, {"after", room}});
        const nwtest::ProgramResult r = w.kestor();
        const std::string what = "room " + std::to_string(room);
        EXPECT_EQ(r.out, failure_output(room, 20000)) << what;
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_TRUE(w.printq_out() == bytes.substr(0, room)) << what;
        expect_job_queued(w, 1, what);
    }
}

// A file size limit is a full disk: the bytes below it are written and
// counted, the job is aborted, and no signal ends the run.
TEST_F(Kestor, FileSizeLimitAbortsTheJobAsAFullDiskDoes) {
    const std::string bytes = job_bytes(300000);
    // Each limit leaves room for world.json, which the run keeps saving.
    for (const long limit : {5000L, 100000L, 270000L, 299999L}) {
        WorldDir w;
        w.add_job(1, bytes);
        w.file_size_limit = limit;
        const nwtest::ProgramResult r = w.kestor();
        const std::string what = "limit " + std::to_string(limit);
        EXPECT_EQ(r.out, failure_output(static_cast<size_t>(limit), bytes.size())) << what;
        EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
        EXPECT_EQ(r.signal, 0) << what;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_TRUE(w.printq_out() == bytes.substr(0, static_cast<size_t>(limit))) << what;
        expect_job_queued(w, 1, what);
    }
}

// Written bytes that the host file layer loses (an I/O error) never finish
// the job: the gathered bytes fail when they land, the close fails, and
// either way the run stops there, before anything more reaches the server.
// The job stays in service by a station that has ended, so the next run
// finds it queued again and serves it whole.
TEST_F(Kestor, AWriteThatIsNotKeptNeverFinishesTheJob) {
    const size_t size = 300000;  // more than one gathered buffer of 256 KiB
    const std::string bytes = job_bytes(size);
    struct Case {
        const char* what;
        nlohmann::json fault;
        const char* message;
    };
    const std::vector<Case> cases{
        {"at the first byte", {{"host", "write"}, {"after", 0}, {"errno", 5}}, "cannot write "},
        {"in the middle", {{"host", "write"}, {"after", 150000}, {"errno", 5}}, "cannot write "},
        {"in the last buffer", {{"host", "write"}, {"after", size - 100}, {"errno", 5}},
         "cannot write "},
        {"at close", {{"host", "close"}, {"nth", 1}, {"errno", 5}}, "cannot close "},
    };
    for (const Case& c : cases) {
        WorldDir w;
        w.add_job(1, bytes);
        w.add_fault(c.fault);
        const nwtest::ProgramResult r = w.kestor();
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        const std::string expected = nwtest::machine_name_prefix("kestor") + c.message;
        EXPECT_EQ(r.err.rfind(expected, 0), 0u) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find((w.cwd / "printq.out").string() + ": Input/output error\n"),
                  std::string::npos)
            << c.what << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << "\n" << r.err;
        // Neither finished nor aborted nor detached: nothing reached the server after it.
        const nlohmann::json jobs = w.saved_jobs();
        ASSERT_EQ(jobs.size(), 1u) << c.what;
        EXPECT_TRUE(nwtest::job_in_service(jobs[0])) << c.what;
        EXPECT_TRUE(w.station_attached()) << c.what;

        const nwtest::ProgramResult again = w.kestor();
        EXPECT_EQ(again.out, success_output(1, size)) << c.what;
        EXPECT_EQ(again.status, 0) << c.what << "\n" << again.err;
        EXPECT_TRUE(w.printq_out() == bytes) << c.what;
    }
}

TEST_F(Kestor, DiskWithJustEnoughRoomFinishesTheJob) {
    WorldDir w;
    const std::string bytes = job_bytes(20000);
    w.add_job(1, bytes);
    w.add_fault({{"dos", "write"}, {"after", 20000}});
    const nwtest::ProgramResult r = w.kestor();
    EXPECT_EQ(r.out, success_output(1, 20000));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(w.saved_jobs().empty());
}

// Each library call from the connection number to the file size
// request refused in turn, in both formats: status 1, nothing printed, no
// "printq.out", and the job still queued and free afterwards. The service
// call itself asks for the file size and reads the entry again, so those
// requests are refused once inside the service and once on their own.
TEST_F(Kestor, RefusedCallEndsQuietlyAndLeavesTheJobQueued) {
    struct Refusal {
        const char* version;
        const char* ncp;
        unsigned nth;
    };
    const Refusal cases[] = {
        {"3.11", "23/17", 1},  // server version, asked for the connection number
        {"3.11", "23/17", 2},  // and again for the connection information
        {"3.11", "23/28", 1},  // connection information
        {"3.10", "23/22", 1},
        {"3.11", "23/53", 1},   // the queue's object ID
        {"3.11", "23/111", 1},  // attach
        {"3.11", "23/129", 1},  // job list
        {"3.10", "23/107", 1},
        {"3.11", "23/122", 1},  // job entry
        {"3.10", "23/108", 1},
        {"3.11", "23/124", 1},  // service
        {"3.10", "23/113", 1},
        {"3.11", "23/135", 1},  // file size inside the service
        {"3.10", "23/120", 1},
        {"3.11", "23/122", 2},  // entry read inside the service
        {"3.10", "23/108", 2},
        {"3.11", "23/135", 2},  // file size
        {"3.10", "23/120", 2},
        {"3.11", "23/17", 8},  // server version asked by the file size request
    };
    for (const Refusal& c : cases) {
        for (const uint8_t completion : {uint8_t{0xFF}, uint8_t{0xD3}}) {
            const std::string what = std::string(c.version) + " " + c.ncp + " #" +
                                     std::to_string(c.nth) + " completion " +
                                     std::to_string(completion);
            WorldDir w("shell", c.version);
            w.add_job(1, job_bytes(20000));
            w.add_fault({{"ncp", c.ncp}, {"completion", completion}, {"nth", c.nth}});
            const nwtest::ProgramResult r = w.kestor();
            EXPECT_EQ(r.out, "") << what;
            EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
            EXPECT_FALSE(w.has_printq_out()) << what;
            expect_job_queued(w, 1, what);
        }
    }
}

// The steps before the first request: starting the library (the country
// call refused), the connection handle (no connection to FS2) and the
// connection number (a shell slot not marked 0xFF).
TEST_F(Kestor, FailureBeforeAnyRequestEndsQuietly) {
    struct EarlyFailure {
        const char* what;
        const char* key;
        nlohmann::json value;
        const char* server;
    };
    const EarlyFailure cases[] = {
        {"country call refused", "country_fails", true, "FS1"},
        {"no connection to the server", nullptr, nullptr, "FS2"},
        {"slot in use but not marked 0xFF", "in_use", 1, "FS1"},
    };
    for (const EarlyFailure& c : cases) {
        WorldDir w;
        w.add_job(1, job_bytes(100));
        if (c.key != nullptr && std::string(c.key) == "in_use") {
            w.world["connections"][0]["in_use"] = c.value;
        } else if (c.key != nullptr) {
            w.world[c.key] = c.value;
        }
        const nwtest::ProgramResult r = w.kestor({c.server, "PRINTQ_0"});
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_FALSE(w.has_printq_out()) << c.what;
        expect_job_queued(w, 1, c.what);
    }
}

TEST_F(Kestor, RefusedFinishIsReportedAndTheJobGoesBack) {
    for (const auto& [version, ncp] : {std::pair{"3.11", "23/131"}, std::pair{"3.10", "23/114"}}) {
        WorldDir w("shell", version);
        const std::string bytes = job_bytes(20000);
        w.add_job(1, bytes);
        w.add_fault({{"ncp", ncp}, {"completion", 0xD6}});
        const nwtest::ProgramResult r = w.kestor();
        EXPECT_EQ(r.out, "\nNWFinishServicingQueueJobAndFile Error: 89D6\n\nSuccess\n") << ncp;
        EXPECT_EQ(r.status, 1) << ncp;
        EXPECT_TRUE(w.printq_out() == bytes) << ncp;
        expect_job_queued(w, 1, ncp);
    }
}

TEST_F(Kestor, RefusedDetachDoesNotSpoilAFinishedJob) {
    WorldDir w;
    w.add_job(1, job_bytes(100));
    w.add_fault({{"ncp", "23/112"}, {"completion", 0xFF}});
    const nwtest::ProgramResult r = w.kestor();
    EXPECT_EQ(r.out, success_output(1, 100));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(w.saved_jobs().empty());
}

TEST_F(Kestor, UserOutsideQServersCannotAttach) {
    WorldDir w;
    w.queue()["servers"] = nlohmann::json::array();
    w.add_job(1, job_bytes(100));
    const nwtest::ProgramResult r = w.kestor();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    expect_job_queued(w, 1, "not a queue server");
}

}  // namespace
