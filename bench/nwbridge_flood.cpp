// nwbridge's memory and a station's calls, quiet and under a flood of
// loopback sources against its IPX tunnel.
//
// Starts `nwbridge serve --ipx` on a demo world, says hello as a station
// (the tests' DOS double over a UDP socket of its own), and then, for each
// of BENCH_ROUNDS rounds (default 3): BENCH_CALLS calls (default 2000,
// INT 21h DCh, one round trip each) while nothing else happens, then as
// many calls as fit while BENCH_SOURCES sources (default 20000, addresses
// 127.2.0.1 on, at most 60 s) each register and send one datagram that no
// station may take, and until nwbridge has read what they sent (its
// socket's queue is empty). Prints nwbridge's resident memory idle and at its most
// during the floods, the calls' median quiet and during the flood (the
// median of the rounds' ratios), and what nwbridge said on standard error.
//
//   nwbridge_flood [NWBRIDGE]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/bridge/fake_dos.h"
#include "tests/bridge/flood_source.h"
#include "tests/bridge/ipx_station_link.h"
#include "world/world.h"
#include "world/world_keeping.h"
#include "world/world_lock.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

unsigned setting(const char* name, unsigned fallback, unsigned most) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (*end != '\0' || v == 0 || v > most) {
        std::fprintf(stderr, "nwbridge_flood: %s must be 1 to %u, not '%s'\n", name, most, text);
        std::exit(2);
    }
    return static_cast<unsigned>(v);
}

std::string read_file(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Resident memory of `pid` in KiB (VmRSS or VmHWM), or 0.
unsigned long memory_kib(pid_t pid, const char* field = "VmRSS:") {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::strtoul(line.c_str() + std::strlen(field), nullptr, 10);
    return 0;
}

// The bytes waiting in the receive queue of the UDP socket on 127.0.0.1:`port`
// (/proc/net/udp), or 0 when there is none.
unsigned long udp_queue_bytes(uint16_t port) {
    std::ifstream in("/proc/net/udp");
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues;
        fields >> slot >> address >> remote >> state >> queues;
        if (address != local) continue;
        const auto colon = queues.find(':');
        return colon == std::string::npos ? 0
                                          : std::strtoul(queues.c_str() + colon + 1, nullptr, 16);
    }
    return 0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One call's round trip in microseconds, or a negative number when it failed.
double timed_call(nwtest::FakeDos& station) {
    port::Registers r{};
    r.ax = 0xDC00;
    const auto start = Clock::now();
    const nwtest::FakeDos::Answer a = station.int21(r);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return a.answered && a.status == bridge::AnswerStatus::Done ? us : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string nwbridge = argc > 1 ? argv[1] : NWBRIDGE_BIN;
    const unsigned rounds = setting("BENCH_ROUNDS", 3, 50);
    const unsigned quiet_calls = setting("BENCH_CALLS", 2000, 1000000);
    const unsigned sources = setting("BENCH_SOURCES", 20000, 60000);
    constexpr auto kFloodLimit = 60s;

    char pattern[] = "/tmp/nwbridge-flood-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("nwbridge_flood: mkdtemp");
        return 1;
    }
    const stdfs::path work = pattern;
    const stdfs::path world = work / "world", port_file = work / "port", token = work / "token";
    stdfs::create_directories(world);
    {
        nwworld::WorldLock lock = nwworld::lock_world(world);
        nwworld::World w = nwworld::demo_world();
        w.dir = world;
        nwworld::save_world(w);
    }
    std::ofstream(token) << nwtest::kToken << "\n";
    ::chmod(token.c_str(), 0600);

    std::vector<std::string> args{nwbridge,       "serve",       world.string(),
                                  "--ipx",        "--port-file", port_file.string(),
                                  "--token-file", token.string()};
    std::vector<char*> argv_bridge;
    for (auto& a : args) argv_bridge.push_back(a.data());
    argv_bridge.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (work / "out").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (work / "err").c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, nwbridge.c_str(), &actions, nullptr, argv_bridge.data(), environ) != 0) {
        std::fprintf(stderr, "nwbridge_flood: cannot run %s\n", nwbridge.c_str());
        stdfs::remove_all(work);
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    const auto end_bridge = [&] {
        ::kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(10ms);
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    };
    for (int i = 0; i < 500 && read_file(port_file).empty(); ++i) std::this_thread::sleep_for(10ms);
    const auto port = static_cast<uint16_t>(std::atoi(read_file(port_file).c_str()));
    auto link = std::make_unique<nwtest::IpxStationLink>(port);
    const bridge::IpxNode node = link->node();
    nwtest::FakeDos station(std::move(link));
    if (port == 0 || station.hello() != 0) {
        std::fprintf(stderr, "nwbridge_flood: nwbridge did not serve the station\n%s",
                     read_file(work / "err").c_str());
        end_bridge();
        stdfs::remove_all(work);
        return 1;
    }
    for (int i = 0; i < 200; ++i) timed_call(station);  // warmed up
    const unsigned long idle_kib = memory_kib(pid);

    unsigned long most_kib = 0;
    std::vector<double> quiet_medians, flood_medians, ratios;
    double slowest_us = 0;
    unsigned failed = 0, flood_calls = 0;
    uint64_t sent = 0;
    double flood_seconds = 0;
    for (unsigned round = 0; round < rounds; ++round) {
        std::vector<double> quiet;
        for (unsigned i = 0; i < quiet_calls; ++i) {
            const double us = timed_call(station);
            if (us < 0)
                ++failed;
            else
                quiet.push_back(us);
        }

        std::atomic<bool> flooding{true}, measuring{true};
        std::atomic<unsigned long> round_most{0};
        std::thread watcher([&] {
            while (measuring) {
                round_most = std::max(round_most.load(), memory_kib(pid));
                std::this_thread::sleep_for(2ms);
            }
        });
        const auto start = Clock::now();
        std::thread flood([&] {
            for (unsigned i = 0; i < sources && Clock::now() - start < kFloodLimit; ++i)
                if (nwtest::flood_source(0x7F020000u + 1 + i, i, port, node)) sent += 2;
            flooding = false;
        });
        std::vector<double> during;
        while ((flooding || udp_queue_bytes(port) != 0) && Clock::now() - start < kFloodLimit) {
            const double us = timed_call(station);
            if (us < 0)
                ++failed;
            else
                during.push_back(us);
        }
        flood_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        flood.join();
        measuring = false;
        watcher.join();
        // What the flood left behind, once nwbridge has read it all.
        std::this_thread::sleep_for(200ms);
        most_kib = std::max({most_kib, round_most.load(), memory_kib(pid)});
        for (double us : during) slowest_us = std::max(slowest_us, us);
        flood_calls += static_cast<unsigned>(during.size());
        quiet_medians.push_back(median(quiet));
        flood_medians.push_back(median(during));
        ratios.push_back(median(during) / median(quiet));
    }
    const unsigned long after_kib = memory_kib(pid);
    const unsigned long peak_kib = memory_kib(pid, "VmHWM:");
    end_bridge();
    const std::string err = read_file(work / "err");
    stdfs::remove_all(work);

    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string refused = "(no line on refused datagrams)";
    for (const std::string& line : lines)
        if (line.find("datagrams refused") != std::string::npos) refused = line;

    std::printf(
        "nwbridge under a flood of %u loopback sources (127.2.0.1 on), each registering "
        "and sending one datagram; %u rounds\n",
        sources, rounds);
    std::printf("  flood: %llu datagrams sent, %.2f s a round until nwbridge had read them\n",
                static_cast<unsigned long long>(sent), flood_seconds / rounds);
    std::printf(
        "  memory (resident): idle %.1f MB, at most %.1f MB during the floods (%.2fx idle; "
        "target at most 2x), %.1f MB after, peak of the run %.1f MB\n",
        idle_kib / 1024.0, most_kib / 1024.0,
        idle_kib ? static_cast<double>(most_kib) / static_cast<double>(idle_kib) : 0.0,
        after_kib / 1024.0, peak_kib / 1024.0);
    std::printf(
        "  the station's call (INT 21h DCh, one round trip): median %.0f us quiet, %.0f us "
        "during the flood (%u calls); median of the rounds' ratios %.2fx (target at most "
        "3x); slowest during a flood %.1f ms; %u calls failed\n",
        median(quiet_medians), median(flood_medians), flood_calls, median(ratios),
        slowest_us / 1000.0, failed);
    std::printf("  nwbridge's standard error: %zu lines; %s\n", lines.size(), refused.c_str());
    return failed == 0 ? 0 : 1;
}
