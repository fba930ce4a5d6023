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
#include "workstation/world.h"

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
        ws::World w = ws::demo_world();
        w.dir = world;
        ws::save_world(w);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    nwtest::ProgramResult dosrun(const std::vector<std::string>& arguments,
                                 std::map<std::string, std::string> env = {}) {
        return nwtest::run_program({NW_DOSRUN, arguments, root, std::move(env), ""});
    }

    std::filesystem::path root, world;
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
    EXPECT_EQ(r.out.rfind("Usage: dosrun [--instructions N] PROGRAM.COM [ARGS...]\n", 0), 0u);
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
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.message) << what;
    }
    const std::string after =
        nwtest::run_program({"/bin/cat", {(world / "world.json").string()}, root, {}, ""}).out;
    EXPECT_EQ(after, before);
    // The largest image that fits runs.
    EXPECT_EQ(dosrun({fits}).status, 0);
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
        ws::load_world(world).server("FS1")->queues();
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
