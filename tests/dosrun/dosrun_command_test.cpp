// dosrun as a command: its options, the console and exit status of the
// program it runs, and its own refusals and stops with their statuses.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "nw_version.h"
#include "tests/programs/program_run.h"
#include "world/world.h"

namespace {

const std::string COM_DIR = NW_DOSRUN_COM_DIR;

class DosrunCommand : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/nwdosrun-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        world = root / "world";
        std::filesystem::create_directories(world / "files");
        nwworld::World w = nwworld::demo_world();
        w.dir = world;
        nwworld::save_world(w);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    nwtest::ProgramResult dosrun(const std::vector<std::string>& arguments,
                                 std::map<std::string, std::string> env = {}) {
        return nwtest::run_program({NW_DOSRUN, arguments, root, std::move(env), ""});
    }

    // Writes `bytes` as a program file in the test's folder.
    std::string program(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (root / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::filesystem::path root, world;
};

// MOV AH,30h; INT 21h; JMP back to the INT.
const std::vector<uint8_t> kInterruptLoop = {0xB4, 0x30, 0xCD, 0x21, 0xEB, 0xFC};

// Asks the shell for the file server's description (23/17) again and again.
const std::vector<uint8_t> kRequestLoop = {
    0xB8, 0x00, 0xF0,  // 0100 MOV AX,F000h   preferred connection:
    0xBA, 0x01, 0x00,  // 0103 MOV DX,1       the first
    0xCD, 0x21,        // 0106 INT 21h
    0xB8, 0x17, 0xF2,  // 0108 MOV AX,F217h   again: NCP 23
    0xBE, 0x1B, 0x01,  // 010B MOV SI,011Bh   the request
    0xB9, 0x03, 0x00,  // 010E MOV CX,3
    0xBF, 0x1E, 0x01,  // 0111 MOV DI,011Eh   the reply
    0xBA, 0x80, 0x00,  // 0114 MOV DX,128
    0xCD, 0x21,        // 0117 INT 21h
    0xEB, 0xED,        // 0119 JMP again
    0x00, 0x01, 0x11,  // 011B the request: length 1, 23/17
};

TEST_F(DosrunCommand, ProgramGetsItsConsoleTailAndStatus) {
    const nwtest::ProgramResult r =
        dosrun({COM_DIR + "/exit7.com", "FS1", "PRINTQ_0"}, {{"NWSTATION", world.string()}});
    EXPECT_EQ(r.out, "hi FS1 PRINTQ_0");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 7);
}

TEST_F(DosrunCommand, VersionAndHelp) {
    nwtest::ProgramResult r = dosrun({"--version"});
    EXPECT_EQ(r.out, std::string("dosrun ") + NW_VERSION + "\n");
    EXPECT_EQ(r.status, 0);
    r = dosrun({"--help"});
    EXPECT_EQ(
        r.out.rfind("Usage: dosrun [--instructions N] [--timeout SECONDS] PROGRAM.COM [ARGS...]\n",
                    0),
        0u);
    EXPECT_NE(r.out.find("125"), std::string::npos) << "documents its own statuses";
    EXPECT_EQ(r.status, 0);
}

// Each refusal: one line on stderr naming the problem, dosrun's own status,
// and the world left as it was.
TEST_F(DosrunCommand, RefusalsBeforeAnythingRuns) {
    const std::string big = (root / "big.com").string();
    { std::ofstream(big, std::ios::binary) << std::string(65279, '\x90'); }
    const std::string fits = (root / "fits.com").string();
    {
        std::string image(65278, '\x90');  // NOPs, then MOV AX,4C00h; INT 21h at its very end
        image.replace(image.size() - 5, 5, std::string("\xB8\x00\x4C\xCD\x21", 5));
        std::ofstream(fits, std::ios::binary) << image;
    }
    struct RefusalCase {
        std::vector<std::string> arguments;
        std::string message;
        int status;
    };
    const RefusalCase cases[] = {
        {{}, "dosrun: no program to run\n", 2},
        {{"--frobnicate", "x.com"}, "dosrun: unknown option --frobnicate\n", 2},
        {{"--instructions", "0", COM_DIR + "/ret.com"},
         "dosrun: --instructions: not a positive number: 0\n",
         2},
        {{"--instructions"}, "dosrun: --instructions needs a number\n", 2},
        {{"--timeout"}, "dosrun: --timeout needs a number of seconds\n", 2},
        {{"--timeout", "0", COM_DIR + "/ret.com"},
         "dosrun: --timeout: not a number of seconds between 0 and a year: 0\n",
         2},
        {{"--timeout", "-1", COM_DIR + "/ret.com"},
         "dosrun: --timeout: not a number of seconds between 0 and a year: -1\n",
         2},
        {{"--timeout", "2x", COM_DIR + "/ret.com"},
         "dosrun: --timeout: not a number of seconds between 0 and a year: 2x\n",
         2},
        {{"--timeout", "nan", COM_DIR + "/ret.com"},
         "dosrun: --timeout: not a number of seconds between 0 and a year: nan\n",
         2},
        {{"--timeout", "40000000", COM_DIR + "/ret.com"},
         "dosrun: --timeout: not a number of seconds between 0 and a year: 40000000\n",
         2},
        {{COM_DIR + "/ret.com", std::string(126, 'x')},
         "dosrun: the command tail is longer than 126 characters\n",
         2},
        {{(root / "missing.com").string()},
         "dosrun: " + (root / "missing.com").string() + ": No such file or directory\n",
         125},
        {{root.string()}, "dosrun: " + root.string() + ": not a file\n", 125},
        {{big},
         "dosrun: " + big + ": 65279 bytes, larger than a .COM program can be (65278)\n",
         125},
    };
    const std::string before =
        nwtest::run_program({"/bin/cat", {(world / "world.json").string()}, root, {}, ""}).out;
    for (const RefusalCase& c : cases) {
        const nwtest::ProgramResult r = dosrun(c.arguments, {{"NWSTATION", world.string()}});
        const std::string what = c.arguments.empty() ? "none" : c.arguments[0];
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.status, c.status) << what;
        // A bad command line says where to look; a program that cannot run says only why.
        EXPECT_EQ(r.err,
                  c.message + (c.status == 2 ? "Run with --help for more information.\n" : ""))
            << what;
    }
    const std::string after =
        nwtest::run_program({"/bin/cat", {(world / "world.json").string()}, root, {}, ""}).out;
    EXPECT_EQ(after, before);
    // The largest image that fits runs, and so does a program within its limits.
    EXPECT_EQ(dosrun({fits}).status, 0);
    EXPECT_EQ(dosrun({"--timeout", "30", "--instructions", "1000", COM_DIR + "/ret.com"}).status,
              0);
}

// Each way a run is stopped: status 125 and one line naming what and where.
TEST_F(DosrunCommand, StopsEndWith125AndOneLine) {
    struct StopCase {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<std::string> options;
        std::string line;  // after "dosrun: PATH: "
    };
    const StopCase cases[] = {
        {"ffed", {0xFF, 0xED}, {}, "an instruction the emulator cannot translate at 1000:0100"},
        {"ffe8", {0xFF, 0xE8}, {}, "an instruction the emulator cannot translate at 1000:0100"},
        {"ffd8",
         {0x90, 0xFF, 0xD8},
         {},
         "an instruction the emulator cannot translate at 1000:0101"},
        {"ud2",
         {0x0F, 0x0B},
         {},
         "CPU fault at 1000:0100: Invalid instruction (UC_ERR_INSN_INVALID)"},
        {"hlt", {0xF4}, {}, "HLT at 1000:0100 halts the CPU for good: no interrupt comes"},
        {"unserved", {0xCD, 0x33}, {}, "INT 33h at 1000:0100 is not served"},
        {"spin",
         {0xEB, 0xFE},
         {"--instructions", "5000"},
         "stopped after 5000 instructions, at 1000:0100"},
        {"intloop",
         kInterruptLoop,
         {"--instructions", "5000"},
         "stopped after 5000 instructions, at 1000:0104"},
        {"intloop_timed",
         kInterruptLoop,
         {"--timeout", "0.2"},
         "stopped after the time limit of 0.2 s, at 1000:0102"},
        {"spin_timed",
         {0xEB, 0xFE},
         {"--timeout", "0.2"},
         "stopped after the time limit of 0.2 s, at 1000:0100"},
    };
    for (const StopCase& c : cases) {
        const std::string path = program(std::string(c.name) + ".com", c.bytes);
        std::vector<std::string> arguments = c.options;
        arguments.push_back(path);
        const nwtest::ProgramResult r = dosrun(arguments, {{"NWSTATION", world.string()}});
        EXPECT_EQ(r.status, 125) << c.name;
        EXPECT_EQ(r.signal, 0) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, "dosrun: " + path + ": " + c.line + "\n") << c.name;
    }
}

// A program that sends requests without end fills its trace up to the limit
// and no further; the budget stops it.
TEST_F(DosrunCommand, TraceStopsGrowingAtItsLimit) {
    const std::string trace = (root / "t.pcap").string();
    const std::string path = program("requests.com", kRequestLoop);
    const nwtest::ProgramResult r =
        dosrun({"--instructions", "20000", path},
               {{"NWSTATION", world.string()}, {"NWTRACE", trace}, {"NWTRACE_LIMIT", "4096"}});
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err,
              "dosrun: trace " + trace +
                  " reached its limit of 4096 bytes (NWTRACE_LIMIT): later frames are not in it\n"
                  "dosrun: " +
                  path + ": stopped after 20000 instructions, at 1000:0117\n");
    // Whole records up to the limit: the file ends on a record's end.
    std::ifstream in(trace, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_LE(bytes.size(), 4096u);
    EXPECT_GT(bytes.size(), 4096u - 200);
    size_t at = 24;
    while (at + 16 <= bytes.size())
        at += 16 + (static_cast<uint8_t>(bytes[at + 8]) | static_cast<uint8_t>(bytes[at + 9]) << 8);
    EXPECT_EQ(at, bytes.size());

    const nwtest::ProgramResult bad =
        dosrun({COM_DIR + "/ret.com"}, {{"NWTRACE", trace}, {"NWTRACE_LIMIT", "4k"}});
    EXPECT_EQ(bad.status, 125);
    EXPECT_EQ(bad.err, "dosrun: NWTRACE_LIMIT: not a number of bytes of at least 24: 4k\n");
}

TEST_F(DosrunCommand, BadWorldIsDosrunsOwnFailure) {
    { std::ofstream(world / "world.json") << "{ not json"; }
    const nwtest::ProgramResult r = dosrun({COM_DIR + "/ret.com"}, {{"NWSTATION", world.string()}});
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err.rfind("dosrun: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A program stopped midway keeps what the server answered: the station's
// run still ends, so the world holds the change and the trace holds the
// request and its reply.
TEST_F(DosrunCommand, StoppedProgramEndsItsStationRun) {
    const std::string trace = (root / "t.pcap").string();
    {
        std::ifstream in(world / "world.json");
        nlohmann::json j = nlohmann::json::parse(in);
        j["connections"][0]["user"] = "SUPERVISOR";
        std::ofstream(world / "world.json") << j.dump();
    }
    const nwtest::ProgramResult r = dosrun({COM_DIR + "/request_then_stop.com"},
                                           {{"NWSTATION", world.string()}, {"NWTRACE", trace}});
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err, "dosrun: " + COM_DIR +
                         "/request_then_stop.com: INT 33h at 1000:0119 is not served\n");
    const std::vector<fileserver::QueueState> queues =
        nwworld::load_world(world).server("FS1")->queues();
    ASSERT_EQ(queues.size(), 1u);
    EXPECT_EQ(queues[0].q_servers, (std::vector<std::string>{"ALICE", "BOB"}));
    ASSERT_TRUE(std::filesystem::exists(trace));
    std::ifstream in(trace, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 24, frames = 0;
    while (at + 16 <= bytes.size()) {
        at += 16 + (static_cast<uint8_t>(bytes[at + 8]) | static_cast<uint8_t>(bytes[at + 9]) << 8);
        ++frames;
    }
    EXPECT_EQ(at, bytes.size());
    EXPECT_EQ(frames, 2u);
}

}  // namespace
