// The process's own workstation: built from NWSTATION (or the demo world),
// traced to NWTRACE, saving the world at exit. Each case runs in a child process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/workstation/workstation_fixture.h"
#include "host_port/machine.h"

namespace {

// Runs the process-wide workstation in child processes and judges it by exit status, error output
// and the files left on disk. Most tests save a demo world in a temporary directory, and the child
// points NWSTATION at it or at a path derived from it before first asking for the workstation.
// Changes in the child's memory never reach the parent, so the parent reloads the world or reads
// the trace file once the child has ended.
std::filesystem::path make_world_dir() {
    const std::filesystem::path dir = nwtest::temp_file("unused", {}).parent_path() / "world";
    std::filesystem::create_directories(dir);
    nwworld::World world = nwworld::demo_world();
    world.dir = dir;
    nwworld::save_world(world);
    return dir;
}

ws::Workstation& process_workstation() { return port::host::process_workstation(); }

// Whether the saved world has FS1's first job in service by connection 5.
bool job_in_service(const std::filesystem::path& dir) {
    // Loads from disk on each call, so it sees only what a child has saved.
    const nwworld::World world = nwworld::load_world(dir);
    const std::vector<fileserver::QueueState> queues = world.server("FS1")->queues();
    // The emptiness checks come first, so a world without queues or jobs gives false instead of an
    // index past the end.
    return !queues.empty() && !queues[0].jobs.empty() && queues[0].jobs[0].serviced_by == 5;
}

TEST(ProcessDeathTest, ExitKeepsWhatTheServersAnsweredAndLowByteOfStatus) {
    const std::filesystem::path dir = make_world_dir();
    // Makes sure the job starts out of service, so that the final check can only be met by what
    // the child saved.
    ASSERT_FALSE(job_in_service(dir));
    // Function 4Ch takes the status from AL: 0x4C2A gives 0x2A, which is 42. A status of 99 would
    // mean that the call had returned.
    EXPECT_EXIT(
        {
            ::setenv("NWSTATION", dir.c_str(), 1);
            ::unsetenv("NWTRACE");
            nwtest::take_job(process_workstation());
            port::Registers r = nwtest::zero_regs();
            r.ax = 0x4C2A;
            process_workstation().int21(r);
            std::exit(99);  // not reached: 4Ch ends the process
        },
        testing::ExitedWithCode(42), "");
    EXPECT_TRUE(job_in_service(dir));
}

TEST(ProcessDeathTest, ReturningWithout4ChKeepsWhatTheServersAnswered) {
    const std::filesystem::path dir = make_world_dir();
    // The child ends through std::exit without function 4Ch, so the world has to be kept on this
    // path as well.
    EXPECT_EXIT(
        {
            ::setenv("NWSTATION", dir.c_str(), 1);
            ::unsetenv("NWTRACE");
            nwtest::take_job(process_workstation());
            std::exit(3);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_TRUE(job_in_service(dir));
}

TEST(ProcessDeathTest, BrokenWorldEndsWithMessageAndStatusOne) {
    const std::filesystem::path dir = make_world_dir();
    { std::ofstream(dir / "world.json") << "{ not json"; }
    // Asking for the workstation must itself end the process; if the call returned, the death test
    // would fail.
    EXPECT_EXIT(
        {
            ::setenv("NWSTATION", dir.c_str(), 1);
            process_workstation();
        },
        testing::ExitedWithCode(1), "^workstation_tests: .+");
    // The broken text is 10 bytes long, so any save over it would show as another size.
    EXPECT_EQ(nwtest::file_bytes(dir / "world.json").size(), 10u) << "left untouched";
}

TEST(ProcessDeathTest, MissingWorldDirectoryIsNamedAndNotCreated) {
    // Only the last path component is missing; the parent directory exists.
    const std::filesystem::path dir = make_world_dir().parent_path() / "no-such-world";
    EXPECT_EXIT(
        {
            ::setenv("NWSTATION", dir.c_str(), 1);
            process_workstation();
        },
        testing::ExitedWithCode(1), "^workstation_tests: .*no-such-world: no such world directory");
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(ProcessDeathTest, AFileForAWorldIsNotAWorldDirectory) {
    const std::filesystem::path file = make_world_dir() / "world.json";
    // The closing newline and end anchor mean nothing may follow the message.
    EXPECT_EXIT(
        {
            ::setenv("NWSTATION", file.c_str(), 1);
            process_workstation();
        },
        testing::ExitedWithCode(1), "^workstation_tests: .*world.json: not a world directory \\(NWSTATION\\)\n$");
}

TEST(ProcessDeathTest, TraceGoesToNwtrace) {
    const std::filesystem::path trace = nwtest::temp_file("unused", {}).parent_path() / "p.pcap";
    EXPECT_EXIT(
        {
            ::unsetenv("NWSTATION");
            ::setenv("NWTRACE", trace.c_str(), 1);
            nwtest::ncp(process_workstation(), 23, nwtest::nw23(0x11), 128);
            port::Registers r = nwtest::zero_regs();
            r.ax = 0x4C00;
            process_workstation().int21(r);
        },
        testing::ExitedWithCode(0), "");
    const std::vector<uint8_t> bytes = nwtest::file_bytes(trace);
    // pcap header, then two records (request, reply) of Ethernet II frames of type 0x8137
    ASSERT_GE(bytes.size(), 24u + 16u + 14u);
    // The pcap magic A1B2C3D4h in little-endian order, which also sets the byte order of the
    // record headers.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}));
    std::size_t at = 24, records = 0;
    while (at + 16 <= bytes.size()) {
        // The captured length lies at offset 8 of the record header, low byte first. Three of its
        // four bytes are enough for lengths below 16 MiB.
        const std::size_t length = bytes[at + 8] | bytes[at + 9] << 8 | bytes[at + 10] << 16;
        // The frame type follows two six-byte addresses, hence offset 12 in the frame.
        EXPECT_EQ(bytes[at + 16 + 12], 0x81);
        EXPECT_EQ(bytes[at + 16 + 13], 0x37);
        at += 16 + length;
        ++records;
    }
    // Equal only if the last record ends exactly at the end of the file, with none cut short.
    EXPECT_EQ(at, bytes.size());
    EXPECT_EQ(records, 2u);
}

}  // namespace
