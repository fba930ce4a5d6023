// nwstation init, submit and show, run as processes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tests/fileserver/fileserver_fixture.h"
#include "workstation/world.h"

namespace fstest {
namespace {

// Starts the nwstation program through the shell and judges it by its exit status, its two output
// streams and the files it leaves. run() redirects both streams into the temporary directory and
// returns their contents as an Outcome. Tests that submit to a world or show one first run init on
// world(), a path in that directory. They then load the result with ws::load_world() or read its
// files directly, so what the program wrote is checked from this process.
struct Outcome {
    int status;
    std::string out, err;
};

class NwstationTest : public ::testing::Test {
protected:
    Outcome run(const std::vector<std::string>& args) {
        std::string command = std::string("'") + NWSTATION_BIN + "'";
        // Single quotes hand each argument to the program unchanged, spaces included, but an
        // argument must not contain a single quote itself.
        for (const auto& a : args) command += " '" + a + "'";
        auto out = dir.path() / "stdout", err = dir.path() / "stderr";
        command += " >'" + out.string() + "' 2>'" + err.string() + "'";
        int raw = std::system(command.c_str());
        // std::system() gives a wait status, which has to be decoded. A program ended by a signal
        // has no exit status and is reported as -1.
        return Outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
    }
    std::string world() const { return (dir.path() / "w").string(); }
    TempDir dir;
};

TEST_F(NwstationTest, InitWritesTheDemoWorldAndShowPrintsIt) {
    Outcome init = run({"init", world()});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_EQ(read_file(dir.path() / "w/files/FS1-PRINTQ_0-1"),
              "This is the demo print job of queue PRINTQ_0 on FS1.\r\nIt has two lines.\r\n");

    ws::World demo = ws::demo_world();
    demo.dir = world();
    ws::World loaded = ws::load_world(world());
    EXPECT_EQ(ws::world_json(loaded), ws::world_json(demo));

    Outcome show = run({"show", world()});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.out, ws::world_json(loaded));

    // Init into an existing empty directory works too.
    std::filesystem::create_directory(dir.path() / "empty");
    EXPECT_EQ(run({"init", (dir.path() / "empty").string()}).status, 0);
}

TEST_F(NwstationTest, VersionIsTheProjectVersion) {
    Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    // The parts are joined as adjacent string literals, so NW_PROJECT_VERSION has to be defined as
    // a quoted string.
    EXPECT_EQ(version.out, "nwstation " NW_PROJECT_VERSION "\n");
}

TEST_F(NwstationTest, SubmitQueuesACopyUnderTheNextNumber) {
    ASSERT_EQ(run({"init", world()}).status, 0);
    // The explicit length keeps what follows the embedded zero byte; without it the string would
    // end after the first 10 bytes. The 20 bytes are the literal's 19 characters and its closing
    // zero.
    std::string bytes("line one\r\n\0\xff binary", 20);
    auto file = dir.write("job.txt", bytes);

    Outcome first = run({"submit", world(), "FS1", "PRINTQ_0", file.string(), "--type", "7"});
    ASSERT_EQ(first.status, 0) << first.err;
    Outcome second = run({"submit", world(), "FS1", "PRINTQ_0", file.string(), "--client", "ALICE",
                      "--description", "again"});
    ASSERT_EQ(second.status, 0) << second.err;
    std::filesystem::remove(file);  // the world holds copies

    ws::World w = ws::load_world(world());
    auto queues = w.server("FS1")->queues();
    const auto& jobs = queues.at(0).jobs;
    // The demo world's own job is number 1, so the two submitted here are 2 and 3.
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[1].info.number, 2u);
    EXPECT_EQ(jobs[1].info.type, 7);
    // Without --client and --description a job belongs to SUPERVISOR and is described by its file
    // name. The second job, without --type, gets type 0.
    EXPECT_EQ(jobs[1].info.client, "SUPERVISOR");
    EXPECT_EQ(jobs[1].info.description, "job.txt");
    EXPECT_EQ(read_file(jobs[1].info.file), bytes);
    EXPECT_EQ(jobs[2].info.number, 3u);
    EXPECT_EQ(jobs[2].info.type, 0);
    EXPECT_EQ(jobs[2].info.client, "ALICE");
    EXPECT_EQ(jobs[2].info.description, "again");
    EXPECT_EQ(jobs[2].info.file, std::filesystem::path(world()) / "files/FS1-PRINTQ_0-3");
    EXPECT_EQ(read_file(jobs[2].info.file), bytes);
}

TEST_F(NwstationTest, SubmitNeverOverwritesAnotherJobsFile) {
    ASSERT_EQ(run({"init", world()}).status, 0);
    // The demo job's file carries the name the next job would get.
    const std::filesystem::path w = world();
    std::filesystem::rename(w / "files/FS1-PRINTQ_0-1", w / "files/FS1-PRINTQ_0-2");
    std::string json = read_file(w / "world.json");
    // 20 is the length of the old path, and the new one is just as long. Were the path not found,
    // replace() would throw std::out_of_range.
    json.replace(json.find("files/FS1-PRINTQ_0-1"), 20, "files/FS1-PRINTQ_0-2");
    dir.write("w/world.json", json);

    auto file = dir.write("job.txt", "new bytes");
    Outcome submit = run({"submit", world(), "FS1", "PRINTQ_0", file.string()});
    ASSERT_EQ(submit.status, 0) << submit.err;

    ws::World loaded = ws::load_world(world());
    const auto queues = loaded.server("FS1")->queues();
    const auto& jobs = queues.at(0).jobs;
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(read_file(jobs[0].info.file).substr(0, 16), "This is the demo");
    // The name built from job number 2 is taken by the demo job, so the new job's copy has to get
    // another one.
    EXPECT_NE(jobs[1].info.file, jobs[0].info.file);
    EXPECT_EQ(read_file(jobs[1].info.file), "new bytes");
}

TEST_F(NwstationTest, BadInputFailsWithAMessageAndChangesNothing) {
    ASSERT_EQ(run({"init", world()}).status, 0);
    auto file = dir.write("job.txt", "x");
    std::string before = read_file(dir.path() / "w/world.json");
    dir.write("notworld/readme", "x");
    // Each case must fail with a text that points to its own fault. Queue names are case
    // sensitive, and 70000 is above 65535, the most that 16 bits can hold.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"init", world()}, "not empty"},
        {{"submit", world(), "FS2", "PRINTQ_0", file.string()}, "no server 'FS2'"},
        {{"submit", world(), "FS1", "printq_0", file.string()}, "no queue 'printq_0'"},
        {{"submit", world(), "FS1", "PRINTQ_0", (dir.path() / "none").string()}, "no file"},
        {{"submit", world(), "FS1", "PRINTQ_0", file.string(), "--client", "CAROL"}, "CAROL"},
        {{"submit", world(), "FS1", "PRINTQ_0", file.string(), "--type", "70000"}, "type"},
        {{"submit", world(), "FS1", "PRINTQ_0"}, "FILE"},
        {{"submit", (dir.path() / "notworld").string(), "FS1", "PRINTQ_0", file.string()},
         "world.json"},
        {{"show", (dir.path() / "missing").string()}, "missing"},
        {{"frobnicate", world()}, "subcommand"},
        {{}, "subcommand"},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.args);
        std::string args = ::testing::PrintToString(c.args);
        EXPECT_NE(r.status, 0) << args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << args << ": " << r.err;
        EXPECT_EQ(read_file(dir.path() / "w/world.json"), before) << args;
    }
    // This is the name the copy for job 2 would get, so a refused submit must not have left a file
    // there.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "w/files/FS1-PRINTQ_0-2"));
}

TEST_F(NwstationTest, ShowRefusesADamagedWorldByName) {
    ASSERT_EQ(run({"init", world()}).status, 0);
    dir.write("w/world.json", "{\"servers\": 3}");
    Outcome show = run({"show", world()});
    EXPECT_NE(show.status, 0);
    // The file is valid JSON with the wrong kind of value, so the message must give both the file
    // and the member at fault.
    EXPECT_NE(show.err.find("w/world.json: servers: expected an array"), std::string::npos) << show.err;
    EXPECT_EQ(read_file(dir.path() / "w/world.json"), "{\"servers\": 3}");
}

TEST_F(NwstationTest, HelpNamesTheCommands) {
    Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"init", "submit", "show"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace fstest
