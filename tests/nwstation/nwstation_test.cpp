// nwstation init, submit and show, run as processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/fileserver_fixture.h"
#include "world/world.h"

namespace nwtest {
namespace {

// Runs the nwstation program as a separate process for each command and checks its exit status,
// its two output streams and the files it leaves. The fixture owns a fresh temporary directory per
// test; the world lives in its subdirectory w, beside the captured streams and the input files. A
// test first has init create that world, then runs further commands against it, and often reads
// the result back through nwworld::load_world in the test process. State therefore passes between
// runs only through the disk, so the order of commands within a test matters.
struct Outcome {
    // Exit code of the command line, or -1 when the shell process was ended by a signal instead of
    // exiting. The tests that expect 1 or 2 therefore also tell an orderly refusal from a crash.
    int status;
    std::string out, err;
};

// Builds the shell command lines and owns the directory in which everything happens. GoogleTest
// constructs a new fixture for each test, so no world carries over from one test to the next.
class NwstationTest : public ::testing::Test {
protected:
    // `input` goes to standard input; `shell_before` runs first in the same shell.
    Outcome run(const std::vector<std::string>& args, const std::string& input = "",
                const std::string& shell_before = "") {
        // Each argument is wrapped in single quotes, so spaces, zero-length arguments and high
        // bytes reach the tool unchanged; an argument must not contain a single quote itself. The
        // prefix stands directly before the program, so it may be complete commands ending in ";
        // ", such as a ulimit, or a launcher ending in a space that takes the program as its
        // argument.
        std::string command = shell_before + "'" + NWSTATION_BIN + "'";
        for (const auto& a : args) command += " '" + a + "'";
        // Both captures are truncated by the next run, which is why their contents are read into
        // the Outcome before returning.
        auto out = dir.path() / "stdout", err = dir.path() / "stderr";
        const auto in = dir.write("stdin", input);
        // The shell opens these three files before it starts the command, so a launcher that drops
        // privileges still passes on working output descriptors, even where the reduced user could
        // not create files here.
        command += " <'" + in.string() + "' >'" + out.string() + "' 2>'" + err.string() + "'";
        int raw = std::system(command.c_str());
        return Outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
    }
    // Only names the path; nothing exists there until a test runs init.
    std::string world() const { return (dir.path() / "w").string(); }
    TempDir dir;
};

TEST_F(NwstationTest, InitWritesTheDemoWorldAndShowPrintsIt) {
    Outcome init = run({"init", world()});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_EQ(read_file(dir.path() / "w/files/FS1-PRINTQ_0-1"),
              "This is the demo print job of queue PRINTQ_0 on FS1.\r\nIt has two lines.\r\n");

    // The demo world built in memory gets the directory of the written one, so that the directory
    // cannot account for a difference when both are turned into JSON.
    nwworld::World demo = nwworld::demo_world();
    demo.dir = world();
    nwworld::World loaded = nwworld::load_world(world());
    EXPECT_EQ(nwworld::world_json(loaded), nwworld::world_json(demo));

    Outcome show = run({"show", world()});
    EXPECT_EQ(show.status, 0) << show.err;
    // An exact comparison: show must print the serialised world and nothing more, with no heading
    // or extra line.
    EXPECT_EQ(show.out, nwworld::world_json(loaded));

    // Init into an existing empty directory works too.
    std::filesystem::create_directory(dir.path() / "empty");
    // The counterpart of the "not empty" refusal tested further down: an existing directory is
    // accepted as long as it holds nothing.
    EXPECT_EQ(run({"init", (dir.path() / "empty").string()}).status, 0);
}

TEST_F(NwstationTest, VersionIsTheProjectVersion) {
    Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    // NW_PROJECT_VERSION has to be a string literal, since the compiler joins it to its two
    // neighbours here.
    EXPECT_EQ(version.out, "nwstation " NW_PROJECT_VERSION "\n");
}

TEST_F(NwstationTest, SubmitQueuesACopyUnderTheNextNumber) {
    ASSERT_EQ(run({"init", world()}).status, 0);
    // The explicit length keeps the zero byte from ending the string early. The text has 8 + 2 + 1
    // + 1 + 7 = 19 characters, so a length of 20 also takes in the literal's closing zero; a copy
    // made as text rather than as bytes would show up.
    std::string bytes("line one\r\n\0\xff binary", 20);
    auto file = dir.write("job.txt", bytes);

    // The two submissions complement each other: the first sets only the type and so shows the
    // default client and description, the second sets those two and shows the default type 0.
    Outcome first = run({"submit", world(), "FS1", "PRINTQ_0", file.string(), "--type", "7"});
    ASSERT_EQ(first.status, 0) << first.err;
    Outcome second = run({"submit", world(), "FS1", "PRINTQ_0", file.string(), "--client", "ALICE",
                          "--description", "again"});
    ASSERT_EQ(second.status, 0) << second.err;
    std::filesystem::remove(file);  // the world holds copies

    nwworld::World w = nwworld::load_world(world());
    auto queues = w.server("FS1")->queues();
    // A reference into the local queues object, which must stay alive as long as jobs is used.
    const auto& jobs = queues.at(0).jobs;
    // The demo job that init wrote is at index 0, so the submitted ones are at 1 and 2 with the
    // numbers 2 and 3.
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[1].info.number, 2u);
    EXPECT_EQ(jobs[1].info.type, 7);
    EXPECT_EQ(jobs[1].info.client, "SUPERVISOR");
    EXPECT_EQ(jobs[1].info.description, "job.txt");
    EXPECT_EQ(read_file(jobs[1].info.file), bytes);
    EXPECT_EQ(jobs[2].info.number, 3u);
    EXPECT_EQ(jobs[2].info.type, 0);
    EXPECT_EQ(jobs[2].info.client, "ALICE");
    EXPECT_EQ(jobs[2].info.description, "again");
    // The copy is named after server, queue and job number, and its path lies below the world
    // directory.
    EXPECT_EQ(jobs[2].info.file, std::filesystem::path(world()) / "files/FS1-PRINTQ_0-3");
    EXPECT_EQ(read_file(jobs[2].info.file), bytes);
}

TEST_F(NwstationTest, SubmitNeverOverwritesAnotherJobsFile) {
    ASSERT_EQ(run({"init", world()}).status, 0);
    // The demo job's file carries the name the next job would get.
    const std::filesystem::path w = world();
    // The file and its entry in world.json must be renamed together, or job 1 would point to a
    // file that is gone. Afterwards job 1 occupies the name ending in -2, while the next free job
    // number is still 2.
    std::filesystem::rename(w / "files/FS1-PRINTQ_0-1", w / "files/FS1-PRINTQ_0-2");
    std::string json = read_file(w / "world.json");
    // 20 is the length of the replaced path: 6 for "files/", 12 for "FS1-PRINTQ_0" and 2 for "-1".
    // If the path were absent, find would return npos and replace would throw, failing the test at
    // this point.
    json.replace(json.find("files/FS1-PRINTQ_0-1"), 20, "files/FS1-PRINTQ_0-2");
    dir.write("w/world.json", json);

    auto file = dir.write("job.txt", "new bytes");
    Outcome submit = run({"submit", world(), "FS1", "PRINTQ_0", file.string()});
    ASSERT_EQ(submit.status, 0) << submit.err;

    nwworld::World loaded = nwworld::load_world(world());
    const auto queues = loaded.server("FS1")->queues();
    const auto& jobs = queues.at(0).jobs;
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(read_file(jobs[0].info.file).substr(0, 16), "This is the demo");
    // The name chosen instead is left open; what counts is that it differs and that both files
    // keep their own bytes.
    EXPECT_NE(jobs[1].info.file, jobs[0].info.file);
    EXPECT_EQ(read_file(jobs[1].info.file), "new bytes");
}

TEST_F(NwstationTest, BadInputFailsWithAMessageAndChangesNothing) {
    ASSERT_EQ(run({"init", world()}).status, 0);
    auto file = dir.write("job.txt", "x");
    // Taken once before the loop, so every refusal is measured against the same untouched world.
    std::string before = read_file(dir.path() / "w/world.json");
    dir.write("notworld/readme", "x");
    // The bad texts fail UTF-8 in different ways: \xe9 and \xc3 start sequences that are cut
    // short, \x80 is a continuation byte without a start, and \xff occurs in no valid sequence.
    // The queue typed as printq_9 is reported as PRINTQ_9 because names are upper-cased before the
    // lookup.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"init", world()}, "not empty"},
        {{"jobs", file.string()}, "job.txt: not a world directory\n"},
        {{"submit", world(), "FS2", "PRINTQ_0", file.string()}, "no server 'FS2'"},
        {{"submit", world(), "FS1", "printq_9", file.string()}, "no queue 'PRINTQ_9'"},
        {{"submit", world(), "FS1", "PRINTQ_0", (dir.path() / "none").string()}, "no file"},
        {{"submit", world(), "FS1", "PRINTQ_0", file.string(), "--client", "CAROL"}, "CAROL"},
        {{"submit", world(), "FS1", "PRINTQ_0"}, "FILE"},
        {{"submit", (dir.path() / "notworld").string(), "FS1", "PRINTQ_0", file.string()},
         "world.json"},
        {{"show", (dir.path() / "missing").string()}, "missing"},
        {{"check", (dir.path() / "notworld").string()}, "notworld/world.json"},
        // Text a world cannot hold, named by its option.
        {{"submit", world(), "FS1", "PRINTQ_0", file.string(), "--description", "caf\xe9"},
         "--description: not valid UTF-8 text"},
        {{"submit", world(), "FS1", "PRINTQ_0", file.string(), "--client", "\xff"},
         "--client: not valid UTF-8 text"},
        {{"add-user", world(), "FS1", "B\xc3"}, "USER: not valid UTF-8 text"},
        {{"add-queue", world(), "\x80", "Q"}, "SERVER: not valid UTF-8 text"},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.args);
        std::string args = ::testing::PrintToString(c.args);
        // Only non-zero is required, because the list mixes refusals with a usage error, the
        // missing FILE, and those two kinds end with different codes.
        EXPECT_NE(r.status, 0) << args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << args << ": " << r.err;
        EXPECT_EQ(read_file(dir.path() / "w/world.json"), before) << args;
        // Exception texts of the nlohmann JSON library begin with "[json."; a user should get the
        // tool's own wording instead.
        EXPECT_EQ(r.err.find("[json."), std::string::npos) << args << ": " << r.err;
    }
    // Job 2 would have been the next one, so a file of this name would be a copy left behind by a
    // refused submit.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "w/files/FS1-PRINTQ_0-2"));
    // A directory that turns out not to be a world must not gain a lock file merely from being
    // asked about.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "notworld/world.lock"));
}

// A file size limit is a full disk: the copy or the save fails with a message
// and status 1, not by SIGXFSZ, and the world is as it was.
TEST_F(NwstationTest, AFileSizeLimitIsAFullDisk) {
    ASSERT_EQ(run({"init", world()}).status, 0);
    // 3000 bytes exceed the 1024 that a limit of 2 blocks allows, so this submit fails while
    // copying. The add-queue case copies nothing and fails on saving world.json under 512 bytes.
    const auto big = dir.write("big", std::string(3000, 'x'));
    struct Case {
        std::vector<std::string> args;
        const char* limit;  // blocks of 512 bytes
        std::string message;
    } cases[] = {
        {{"submit", world(), "FS1", "PRINTQ_0", big.string()}, "2",
         "FS1-PRINTQ_0-2: File too large"},
        {{"add-queue", world(), "FS1", "A_QUEUE_WITH_A_LONG_NAME"}, "1",
         "w/world.json: cannot write: File too large"},
    };
    for (const auto& c : cases) {
        const std::string before = read_file(dir.path() / "w/world.json");
        // The limit is set inside the shell that run starts, so it binds the tool but not the test
        // process, which can go on writing its own files.
        Outcome r = run(c.args, "", std::string("ulimit -f ") + c.limit + "; ");
        const std::string args = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 1) << args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << args << ": " << r.err;
        EXPECT_EQ(read_file(dir.path() / "w/world.json"), before) << args;
        // A default-constructed directory_iterator is the end iterator, so the distance is the
        // number of entries. One means that only the demo job's file is there and the partial copy
        // is gone.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "w/files"), {}), 1)
            << args;
    }
}

// A world this user may not write: show, jobs and check read it; a change
// fails with a message. With and without a lock file.
TEST_F(NwstationTest, AWorldThatCannotBeWrittenCanBeShownAndChecked) {
    ASSERT_EQ(run({"init", world()}).status, 0);
    // Taken while the world is still writable, as the reference for both passes below.
    const std::string shown = run({"show", world()}).out;
    // Root writes anywhere: run as nobody then.
    const std::string as_reader =
        ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // The reduced user has to pass through the temporary directory to reach w, which needs read
    // and search permission for others here.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    for (const bool with_lock : {true, false}) {
        // Must come before the write permission is taken away below, since deleting an entry needs
        // write access to its directory.
        if (!with_lock) std::filesystem::remove(dir.path() / "w/world.lock");
        std::filesystem::permissions(dir.path() / "w", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_exec |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::group_exec |
                                                           std::filesystem::perms::others_read |
                                                           std::filesystem::perms::others_exec);
        const std::string trace = with_lock ? "with world.lock" : "without world.lock";
        Outcome show = run({"show", world()}, "", as_reader);
        EXPECT_EQ(show.status, 0) << trace << ": " << show.err;
        EXPECT_EQ(show.out, shown) << trace;
        Outcome check = run({"check", world()}, "", as_reader);
        EXPECT_EQ(check.status, 0) << trace << ": " << check.err;
        EXPECT_EQ(run({"jobs", world()}, "", as_reader).status, 0) << trace;
        Outcome change = run({"add-queue", world(), "FS1", "Q"}, "", as_reader);
        // A refusal by the tool itself, with its name in front of the message, not a status from
        // the shell or the launcher.
        EXPECT_EQ(change.status, 1) << trace;
        EXPECT_NE(change.err.find("nwstation: "), std::string::npos) << trace << ": " << change.err;
        // Gives write access back so that the next pass can delete the lock file and the temporary
        // directory can be cleared at the end.
        std::filesystem::permissions(dir.path() / "w", std::filesystem::perms::owner_all);
    }
}

TEST_F(NwstationTest, ShowRefusesADamagedWorldByName) {
    ASSERT_EQ(run({"init", world()}).status, 0);
    dir.write("w/world.json", "{\"servers\": 3}");
    Outcome show = run({"show", world()});
    EXPECT_NE(show.status, 0);
    // The message leads with the file, then the place inside it, then what was expected there, so
    // that someone editing by hand can find the spot.
    EXPECT_NE(show.err.find("w/world.json: servers: expected an array"), std::string::npos)
        << show.err;
    EXPECT_EQ(read_file(dir.path() / "w/world.json"), "{\"servers\": 3}");
}

TEST_F(NwstationTest, HelpNamesTheCommands) {
    Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    // The tool's name, not the path it was run by.
    EXPECT_NE(help.out.find("\nUsage: nwstation [OPTIONS] SUBCOMMAND\n"), std::string::npos)
        << help.out;
    // No validator's name beside an argument's type.
    Outcome submit = run({"submit", "--help"});
    EXPECT_EQ(submit.status, 0);
    // The spacing is part of the match: it pins the argument's name, its type and the word
    // REQUIRED as one run of text.
    EXPECT_NE(submit.out.find("  SERVER TEXT REQUIRED "), std::string::npos) << submit.out;
    EXPECT_EQ(submit.out.find("TEXT:"), std::string::npos) << submit.out;
    for (const char* word :
         {"init", "submit", "show", "jobs", "check", "login", "add-user", "remove-user",
          "add-queue", "remove-queue", "add-member", "remove-member", "remove-job"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("nwstation ", 0), 0u) << version.out;
}

// Each usage error is one line in the tool's own words, naming the wrong
// word, then where to look; status 2.
TEST_F(NwstationTest, UsageErrorsEndWithTwoAndNameTheWrongWord) {
    ASSERT_EQ(run({"init", world()}).status, 0);
    // The numeric cases sit just outside their ranges or are not numbers: 0 for a connection that
    // starts at 1, and 4294967296, one more than the largest 32-bit value. The file f is not
    // created by the test, yet the expected complaint is about --type.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "no command given: one of init, submit, show, jobs, check, login, add-user, "
             "remove-user, add-queue, remove-queue, add-member, remove-member, remove-job"},
        {{"frobnicate", world()}, "unknown subcommand 'frobnicate'"},
        {{"show", "--colour", world()}, "unknown option --colour"},
        {{"--colour", "show", world()}, "unknown option --colour"},
        {{"--colour=red"}, "unknown option --colour"},
        {{"--frob"}, "unknown option --frob"},
        {{"init", "--frob"}, "unknown option --frob"},
        {{"show", world(), "extra"}, "unexpected argument extra"},
        {{"submit", world(), "FS1", "PRINTQ_0", "f", "--type", "70000"},
         "--type: '70000' is not a job type from 0 to 65535"},
        {{"submit", world(), "FS1", "PRINTQ_0", "f", "--type", "-1"},
         "--type: '-1' is not a job type from 0 to 65535"},
        {{"submit", world(), "FS1", "PRINTQ_0", "f", "--type"}, "--type needs a value"},
        {{"login", world(), "BOB", "--number", "0"},
         "--number: '0' is not a connection number from 1 to 65535"},
        {{"remove-job", world(), "FS1", "PRINTQ_0", "x7"},
         "NUMBER: 'x7' is not a job number from 1 to 4294967295"},
        {{"remove-job", world(), "FS1", "PRINTQ_0", "4294967296"},
         "NUMBER: '4294967296' is not a job number from 1 to 4294967295"},
        {{"login", world()}, "no USER given"},
        {{"add-member", world(), "FS1", "PRINTQ_0"}, "no USER given"},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.args);
        const std::string args = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
        // The whole of standard error is compared, so a second complaint or a differently worded
        // hint fails as well.
        EXPECT_EQ(r.err, "nwstation: " + c.message + "\nRun with --help for more information.\n")
            << args;
    }
    // A value that starts with '-' is the option's, not an unknown option.
    auto file = dir.write("job.txt", "x");
    // Here the file does exist, so status 0 shows that -x was taken as the description and the
    // file name still as FILE.
    EXPECT_EQ(run({"submit", world(), "FS1", "PRINTQ_0", "--description", "-x", file.string()})
                  .status,
              0);
}

TEST_F(NwstationTest, ChangesWhatUsersEditedByHandWithNamesUpperCased) {
    ASSERT_EQ(run({"init", world()}).status, 0);
    // The steps run in order on one world and build on each other. CAROL must exist before she can
    // join the queue, and her login at connection 5 is what later blocks her removal. BOB cannot
    // be removed while job 1 is queued; that job goes only in the last step, so he is still a user
    // at the end.
    struct Step {
        std::vector<std::string> args;
        int status;
        std::string err;  // a part of the message, for a refusal
    } steps[] = {
        {{"add-user", world(), "fs1", "carol"}, 0, ""},
        {{"add-user", world(), "FS1", "carol"}, 1, "nwstation: CAROL already exists on FS1\n"},
        {{"add-user", world(), "FS9", "DAVE"}, 1, "no server 'FS9'"},
        {{"add-member", world(), "fs1", "printq_0", "carol"}, 0, ""},
        {{"add-member", world(), "FS1", "PRINTQ_0", "CAROL"}, 1, "already"},
        {{"add-member", world(), "FS1", "PRINTQ_0", "DAVE"}, 1, "no user 'DAVE'"},
        {{"remove-member", world(), "FS1", "PRINTQ_0", "ALICE"}, 0, ""},
        {{"remove-member", world(), "FS1", "PRINTQ_0", "ALICE"}, 1, "not in Q_SERVERS"},
        {{"add-queue", world(), "FS1", "q2"}, 0, ""},
        {{"add-queue", world(), "FS1", "Q2"}, 1, "nwstation: Q2 already exists on FS1\n"},
        {{"remove-queue", world(), "FS1", "q2"}, 0, ""},
        {{"remove-queue", world(), "FS1", "Q2"}, 1, "no queue 'Q2'"},
        {{"login", world(), "carol"}, 0, ""},
        {{"login", world(), "BOB", "--server", "fs2"}, 1, "no such connection"},
        {{"login", world(), "carol", "--server", "fs1", "--number", "5"}, 0, ""},
        {{"login", world(), "DAVE"}, 1, "no user 'DAVE'"},
        {{"login", world(), "BOB", "--number", "9"}, 1, "no such connection"},
        {{"remove-user", world(), "FS1", "CAROL"}, 1, "logged in at connection 5"},
        {{"remove-user", world(), "FS1", "BOB"}, 1, "queued job 1"},
        {{"remove-user", world(), "FS1", "SUPERVISOR"}, 1, "SUPERVISOR cannot be removed"},
        {{"remove-user", world(), "FS1", "alice"}, 0, ""},
        {{"remove-job", world(), "FS1", "PRINTQ_0", "2"}, 1, "no job 2"},
        {{"remove-job", world(), "fs1", "printq_0", "1"}, 0, ""},
    };
    for (const auto& step : steps) {
        // Read afresh for each step, because successful steps change the file; only a refused step
        // must leave it as it was.
        const std::string before = read_file(dir.path() / "w/world.json");
        Outcome r = run(step.args);
        const std::string args = ::testing::PrintToString(step.args);
        EXPECT_EQ(r.status, step.status) << args << "\n" << r.err;
        if (step.status != 0) {
            EXPECT_NE(r.err.find(step.err), std::string::npos) << args << ": " << r.err;
            EXPECT_EQ(read_file(dir.path() / "w/world.json"), before) << args;
        }
    }
    nwworld::World w = nwworld::load_world(world());
    std::vector<std::string> users;
    for (const auto& u : w.server("FS1")->users()) users.push_back(u.name);
    // ALICE is gone and CAROL comes last, which also checks the order in which users are kept and
    // that the lower-case spelling was not stored.
    EXPECT_EQ(users, (std::vector<std::string>{"SUPERVISOR", "BOB", "CAROL"}));
    const auto queues = w.server("FS1")->queues();
    ASSERT_EQ(queues.size(), 1u);
    EXPECT_EQ(queues[0].q_servers, std::vector<std::string>{"CAROL"});
    EXPECT_TRUE(queues[0].jobs.empty());
    // The login must be visible both in the world's list of connections and, on the next line, in
    // the server's own list.
    EXPECT_EQ(w.connections.at(0).user, "CAROL");
    EXPECT_EQ(w.server("FS1")->logins().at(0).user, "CAROL");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "w/files/FS1-PRINTQ_0-1"))
        << "removed with its job";
}

TEST_F(NwstationTest, SubmitReadsStandardInputForADash) {
    ASSERT_EQ(run({"init", world()}).status, 0);
    // As in the earlier byte test, the length counts the zero inside and the literal's closing
    // one: 11 + 2 + 1 + 1 = 15 characters, plus 1.
    const std::string bytes("from a pipe\r\n\0\x1a", 16);
    Outcome r = run({"submit", world(), "fs1", "printq_0", "-", "--client", "alice"}, bytes);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "job 2 queued in PRINTQ_0 on FS1\n");
    nwworld::World w = nwworld::load_world(world());
    const auto queues = w.server("FS1")->queues();
    ASSERT_EQ(queues.at(0).jobs.size(), 2u);
    EXPECT_EQ(read_file(queues[0].jobs[1].info.file), bytes);
    EXPECT_EQ(queues[0].jobs[1].info.client, "ALICE");
    // With a dash there is no file name to use as the default description, so this fixed text
    // takes its place.
    EXPECT_EQ(queues[0].jobs[1].info.description, "standard input");
}

TEST_F(NwstationTest, ASubmitThatCannotBeSavedLeavesNoCopy) {
    ASSERT_EQ(run({"init", world()}).status, 0);
    const std::string before = read_file(dir.path() / "w/world.json");
    auto file = dir.write("job.txt", "small");
    // Files may grow to 512 bytes only: the copy fits, the world does not.
    Outcome r = run({"submit", world(), "FS1", "PRINTQ_0", file.string()}, "",
                    "trap '' XFSZ; ulimit -f 1; ");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("world.json: cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.path() / "w/world.json"), before);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "w/files"))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"FS1-PRINTQ_0-1"});
    // No temporary file is left; the spare, which the next save writes over, stays.
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "w"))
        if (e.path().filename() != ".world.json.spare") {
            // rfind with position 0 matches only at the start of the name, so this rejects
            // leftovers that begin with ".world.json." and lets world.json itself pass.
            EXPECT_NE(e.path().filename().string().rfind(".world.json.", 0), 0u) << e.path();
        }
}

TEST_F(NwstationTest, JobsListsEveryJobAndCheckSaysWhatIsWrong) {
    ASSERT_EQ(run({"init", world()}).status, 0);
    auto file = dir.write("job.txt", std::string(1234, 'x'));
    ASSERT_EQ(run({"submit", world(), "FS1", "PRINTQ_0", file.string(), "--type", "7"}).status, 0);
    Outcome jobs = run({"jobs", world()});
    EXPECT_EQ(jobs.status, 0) << jobs.err;
    // The table is compared to the character, column widths included. The size 73 is that of the
    // demo text: 54 bytes for the first line and 19 for the second, each with its CR and LF.
    EXPECT_EQ(
        jobs.out,
        "SERVER       QUEUE                   JOB       SIZE  TYPE  CLIENT           STATE\n"
        "FS1          PRINTQ_0                  1         73     0  BOB              queued\n"
        "FS1          PRINTQ_0                  2       1234     7  SUPERVISOR       queued\n");
    Outcome fine = run({"check", world()});
    EXPECT_EQ(fine.status, 0);
    EXPECT_EQ(fine.out, world() + ": the world is fine\n");
    // Lower case is accepted on the command line, where names are upper-cased, but inside the file
    // it is an error. The message gives the position as servers[0].name.
    dir.write("w/world.json", R"({"servers": [{"name": "fs1", "version": "3.11"}]})");
    Outcome bad = run({"check", world()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("servers[0].name: 'fs1' is not upper case"), std::string::npos)
        << bad.err;
}

}  // namespace
}  // namespace nwtest
