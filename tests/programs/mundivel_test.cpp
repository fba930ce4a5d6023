// MUNDIVEL run as a process on worlds of its own: the prompt, the key, the
// messages and exit statuses, and the queue's Q_SERVERS afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/programs/world_dir.h"

namespace {

using nwtest::WorldDir;

constexpr const char* PROMPT =
    "(A)dd user to the Q_SERVERS property in the bindery.\n\n"
    "(D)elete user from the Q_SERVERS property in the bindery.\n";
constexpr const char* USAGE = "Usage: MUNDIVEL <username> <servername> <queueName>\n";

using Members = std::vector<std::string>;

// A world whose connection is logged in as SUPERVISOR, who may write Q_SERVERS.
void as_supervisor(WorldDir& w) { w.world["connections"][0]["user"] = "SUPERVISOR"; }

TEST(Mundivel, KeyChoosesAddOrDelete) {
    struct KeyCase {
        const char* what;
        std::string input;
        const char* user;
        Members after;
    };
    const KeyCase cases[] = {
        {"a adds", "a", "BOB", {"ALICE", "BOB"}},
        {"A adds", "A", "BOB", {"ALICE", "BOB"}},
        {"d deletes", "d", "ALICE", {}},
        {"D deletes", "D", "ALICE", {}},
        {"x deletes", "x", "ALICE", {}},
        {"Enter deletes", "\r", "ALICE", {}},
        {"Esc deletes", "\x1b", "ALICE", {}},
        {"F1 as a terminal sends it deletes", "\x1bOP", "ALICE", {}},
        {"F1 as a two-byte code deletes", std::string("\0;", 2), "ALICE", {}},
        {"only the first key counts", "ad", "BOB", {"ALICE", "BOB"}},
    };
    for (const KeyCase& c : cases) {
        WorldDir w;
        as_supervisor(w);
        const nwtest::ProgramResult r = w.mundivel({c.user, "FS1", "PRINTQ_0"}, c.input);
        EXPECT_EQ(r.out, PROMPT) << c.what;
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(w.saved_queue_servers(), c.after) << c.what;
    }
}

TEST(Mundivel, ArgumentsAreUpperCased) {
    WorldDir w("vlm");
    as_supervisor(w);
    const nwtest::ProgramResult r = w.mundivel({"bob", "fs1", "printq_0"}, "a");
    EXPECT_EQ(r.out, PROMPT);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(w.saved_queue_servers(), (Members{"ALICE", "BOB"}));
}

TEST(Mundivel, FailuresPrintTheCodeAndEndWithItsLowByte) {
    struct FailureCase {
        const char* what;
        const char* requester;
        bool supervisor;
        std::vector<std::string> arguments;
        const char* key;
        std::string message;
        int status;
    };
    const FailureCase cases[] = {
        {"no connection to the server", "shell", true, {"BOB", "FS2", "PRINTQ_0"}, "a",
         "NWGetConnectionHandle failed with error code 880f\n", 15},
        {"no connection over the VLM requester", "vlm", true, {"BOB", "FS2", "PRINTQ_0"}, "d",
         "NWGetConnectionHandle failed with error code 880f\n", 15},
        {"ALICE may not write Q_SERVERS", "shell", false, {"BOB", "FS1", "PRINTQ_0"}, "a",
         "NWAddObjectToSet failed with error code 89f8\n", 0xF8},
        {"ALICE may not delete either", "shell", false, {"ALICE", "FS1", "PRINTQ_0"}, "d",
         "NWDeleteAddObjectFromSet failed with error code 89f8\n", 0xF8},
        {"member already there", "shell", true, {"ALICE", "FS1", "PRINTQ_0"}, "A",
         "NWAddObjectToSet failed with error code 89e9\n", 0xE9},
        {"no such member", "shell", true, {"BOB", "FS1", "PRINTQ_0"}, "D",
         "NWDeleteAddObjectFromSet failed with error code 89ea\n", 0xEA},
        {"no such user", "shell", true, {"CAROL", "FS1", "PRINTQ_0"}, "a",
         "NWAddObjectToSet failed with error code 89fc\n", 0xFC},
        {"no such queue", "both", true, {"BOB", "FS1", "PRINTQ_9"}, "a",
         "NWAddObjectToSet failed with error code 89fc\n", 0xFC},
    };
    for (const FailureCase& c : cases) {
        WorldDir w(c.requester);
        if (c.supervisor) as_supervisor(w);
        const nwtest::ProgramResult r = w.mundivel(c.arguments, c.key);
        EXPECT_EQ(r.out, PROMPT + c.message) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(w.saved_queue_servers(), Members{"ALICE"}) << c.what;
    }
}

TEST(Mundivel, BadArgumentsGiveTheUsageLineOnly) {
    const std::vector<std::vector<std::string>> cases = {
        {"BOB", "FS1"},
        {"BOB", "FS1", "PRINTQ_0", "X"},
        {},
        {std::string(255, 'U'), "FS1", "PRINTQ_0"},
        {"BOB", std::string(255, 'S'), "PRINTQ_0"},
        {"BOB", "FS1", std::string(48, 'Q')},
    };
    for (const auto& arguments : cases) {
        WorldDir w;
        as_supervisor(w);
        const nwtest::ProgramResult r = w.mundivel(arguments, "a");
        EXPECT_EQ(r.out, USAGE) << arguments.size();
        EXPECT_EQ(r.status, 1) << arguments.size();
        EXPECT_EQ(w.saved_queue_servers(), Members{"ALICE"});
    }
}

TEST(Mundivel, LongestNamesAreUsedWhole) {
    WorldDir w;
    as_supervisor(w);
    const nwtest::ProgramResult r =
        w.mundivel({"BOB", std::string(254, 's'), std::string(47, 'q')}, "a");
    EXPECT_EQ(r.out, PROMPT + std::string("NWGetConnectionHandle failed with error code 880f\n"));
    EXPECT_EQ(r.status, 15);
}

TEST(Mundivel, WithoutRequesterTheKeyIsReadThenItEnds) {
    WorldDir w("none");
    as_supervisor(w);
    const nwtest::ProgramResult r = w.mundivel({"BOB", "FS1", "PRINTQ_0"}, "a");
    EXPECT_EQ(r.out, PROMPT);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(w.saved_queue_servers(), Members{"ALICE"});
}

TEST(Mundivel, EndOfInputChangesNothing) {
    WorldDir w;
    as_supervisor(w);
    const nwtest::ProgramResult r = w.mundivel({"ALICE", "FS1", "PRINTQ_0"}, "");
    EXPECT_EQ(r.out, PROMPT);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(w.saved_queue_servers(), Members{"ALICE"});
}

}  // namespace
