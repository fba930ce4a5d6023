// MUNDIVEL run as a process on worlds of its own: the prompt, the key, the
// messages and exit statuses, and the queue's Q_SERVERS afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/programs/world_dir.h"

namespace {

// Adds nothing to ProgramScenario; it only gives the tests below their suite name.
class Mundivel : public nwtest::ProgramScenario {};

using nwtest::WorldDir;

// Tests compare this with the whole of standard output, so a run that prints one character more or
// less fails. A failure message follows it directly, without a blank line between.
constexpr const char* kPrompt =
    "(A)dd user to the Q_SERVERS property in the bindery.\n\n"
    "(D)elete user from the Q_SERVERS property in the bindery.\n";
// Expected without kPrompt before it: the arguments are checked before the prompt is shown.
constexpr const char* kUsage = "Usage: MUNDIVEL <username> <servername> <queueName>\n";

using Members = std::vector<std::string>;

// A world whose connection is logged in as SUPERVISOR, who may write Q_SERVERS.
void as_supervisor(WorldDir& w) { w.world["connections"][0]["user"] = "SUPERVISOR"; }

// DOS cannot pass a command tail longer than 126 characters: under dosrun
// such arguments are refused before the program runs, with dosrun's status 2.
// Says whether that was the case, after checking that it was done so.
bool refused_by_dos(const nwtest::ProgramResult& r, const std::vector<std::string>& arguments) {
    // On the host build, or with arguments short enough for DOS, the program itself has run and
    // the caller must check its result.
    if (nwtest::program_build() != nwtest::ProgramBuild::Dos ||
        !nwtest::too_long_for_dos(arguments))
        return false;
    // EXPECT rather than ASSERT, so a wrong refusal is recorded and the function still returns
    // true; the caller then skips its own checks for the case.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("command tail is longer than 126 characters"), std::string::npos) << r.err;
    return true;
}

TEST_F(Mundivel, KeyChoosesAddOrDelete) {
    // `after` is the complete Q_SERVERS list expected, in order. `input` is a std::string because
    // one case holds a zero byte.
    struct KeyCase {
        const char* what;
        std::string input;
        const char* user;
        Members after;
    };
    // Only a and A add; whatever other key comes first deletes. The two-byte F1 case gives its
    // length, since a plain literal would stop at the zero byte and become empty input, which is
    // the end-of-input case further down.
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
    // Each case gets a fresh world where ALICE is the only member. In a shared one, the second
    // case would find BOB already there and fail with 89e9.
    for (const KeyCase& c : cases) {
        WorldDir w;
        as_supervisor(w);
        const nwtest::ProgramResult r = w.mundivel({c.user, "FS1", "PRINTQ_0"}, c.input);
        EXPECT_EQ(r.out, kPrompt) << c.what;
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(w.saved_queue_servers(), c.after) << c.what;
    }
}

// Lower-case arguments must give the same result as the upper-case "a adds" case, here over the
// VLM requester.
TEST_F(Mundivel, ArgumentsAreUpperCased) {
    WorldDir w("vlm");
    as_supervisor(w);
    const nwtest::ProgramResult r = w.mundivel({"bob", "fs1", "printq_0"}, "a");
    EXPECT_EQ(r.out, kPrompt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(w.saved_queue_servers(), (Members{"ALICE", "BOB"}));
}

TEST_F(Mundivel, FailuresPrintTheCodeAndEndWithItsLowByte) {
    // `requester` selects the world's requester and `supervisor` whether the connection may write
    // Q_SERVERS. `status` is the low byte of the code in `message`: 880f gives 0x0F, which is 15,
    // and 89f8 gives 0xF8.
    struct FailureCase {
        const char* what;
        const char* requester;
        bool supervisor;
        std::vector<std::string> arguments;
        const char* key;
        std::string message;
        int status;
    };
    // Each case breaks one condition and keeps the others good, so the code has one cause. ALICE
    // deleting herself is a member named correctly, for example, and so can fail only for want of
    // rights.
    const FailureCase cases[] = {
        {"no connection to the server",
         "shell",
         true,
         {"BOB", "FS2", "PRINTQ_0"},
         "a",
         "NWGetConnectionHandle failed with error code 880f\n",
         15},
        {"no connection over the VLM requester",
         "vlm",
         true,
         {"BOB", "FS2", "PRINTQ_0"},
         "d",
         "NWGetConnectionHandle failed with error code 880f\n",
         15},
        {"ALICE may not write Q_SERVERS",
         "shell",
         false,
         {"BOB", "FS1", "PRINTQ_0"},
         "a",
         "NWAddObjectToSet failed with error code 89f8\n",
         0xF8},
        {"ALICE may not delete either",
         "shell",
         false,
         {"ALICE", "FS1", "PRINTQ_0"},
         "d",
         "NWDeleteAddObjectFromSet failed with error code 89f8\n",
         0xF8},
        {"member already there",
         "shell",
         true,
         {"ALICE", "FS1", "PRINTQ_0"},
         "A",
         "NWAddObjectToSet failed with error code 89e9\n",
         0xE9},
        {"no such member",
         "shell",
         true,
         {"BOB", "FS1", "PRINTQ_0"},
         "D",
         "NWDeleteAddObjectFromSet failed with error code 89ea\n",
         0xEA},
        {"no such user",
         "shell",
         true,
         {"CAROL", "FS1", "PRINTQ_0"},
         "a",
         "NWAddObjectToSet failed with error code 89fc\n",
         0xFC},
        {"no such queue",
         "both",
         true,
         {"BOB", "FS1", "PRINTQ_9"},
         "a",
         "NWAddObjectToSet failed with error code 89fc\n",
         0xFC},
    };
    for (const FailureCase& c : cases) {
        WorldDir w(c.requester);
        if (c.supervisor) as_supervisor(w);
        const nwtest::ProgramResult r = w.mundivel(c.arguments, c.key);
        EXPECT_EQ(r.out, kPrompt + c.message) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        // Holds for every case, adds and deletes alike: a failed request must leave the list as it
        // was.
        EXPECT_EQ(w.saved_queue_servers(), Members{"ALICE"}) << c.what;
    }
}

TEST_F(Mundivel, BadArgumentsGiveTheUsageLineOnly) {
    // Too few, too many and no arguments, then names that are too long: a server of 255 and a
    // queue of 48 characters are each one above the lengths that LongestNamesAreUsedWhole accepts.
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
        // The supervisor login and the key a are supplied so that a run which missed the bad
        // arguments could go on and change the list.
        const nwtest::ProgramResult r = w.mundivel(arguments, "a");
        if (refused_by_dos(r, arguments)) continue;
        EXPECT_EQ(r.out, kUsage) << arguments.size();
        EXPECT_EQ(r.status, 1) << arguments.size();
        EXPECT_EQ(w.saved_queue_servers(), Members{"ALICE"});
    }
}

TEST_F(Mundivel, LongestNamesAreUsedWhole) {
    // The longest server name as a host command line passes it, and as the
    // longest DOS command tail (126 characters) does.
    for (const size_t server : {size_t{254}, size_t{73}}) {
        WorldDir w;
        as_supervisor(w);
        // With a space before each argument, the tail for a server of 73 is 4 + 74 + 48 = 126
        // characters, just what DOS can pass. With 254 it is 307, so the dos build refuses that
        // case.
        const std::vector<std::string> arguments = {"BOB", std::string(server, 's'),
                                                    std::string(47, 'q')};
        const nwtest::ProgramResult r = w.mundivel(arguments, "a");
        if (refused_by_dos(r, arguments)) continue;
        // No server has this name, so the connection error shows that the names got past the
        // length check; a rejected name would give the usage line and status 1.
        EXPECT_EQ(r.out,
                  kPrompt + std::string("NWGetConnectionHandle failed with error code 880f\n"))
            << server;
        EXPECT_EQ(r.status, 15) << server;
    }
}

TEST_F(Mundivel, WithoutRequesterTheKeyIsReadThenItEnds) {
    WorldDir w("none");
    as_supervisor(w);
    const nwtest::ProgramResult r = w.mundivel({"BOB", "FS1", "PRINTQ_0"}, "a");
    // No error message follows the prompt here, unlike the requests that fail with a code.
    EXPECT_EQ(r.out, kPrompt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(w.saved_queue_servers(), Members{"ALICE"});
}

TEST_F(Mundivel, EndOfInputChangesNothing) {
    WorldDir w;
    as_supervisor(w);
    // ALICE is a member and the login may delete her, so if the end of input counted as a key
    // other than a, the list would come out empty.
    const nwtest::ProgramResult r = w.mundivel({"ALICE", "FS1", "PRINTQ_0"}, "");
    EXPECT_EQ(r.out, kPrompt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(w.saved_queue_servers(), Members{"ALICE"});
}

}  // namespace
