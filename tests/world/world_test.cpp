// Worlds: the demo world, loading, saving and reloading, damaged world.json
// files, folders that are no world or whose files/ is no folder of its own,
// and the lock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "tests/support/fileserver_fixture.h"
#include "world/durable_file.h"
#include "world/machine_failure.h"
#include "world/world.h"
#include "world/station.h"
#include "world/world_keeping.h"

namespace nwtest {
namespace {

// Every key a world may hold.
const char* const FULL_WORLD = R"({
  "requester": "both-noprobe",
  "country": 49,
  "country_fails": true,
  "buffer_size": 512,
  "connections": [
    { "server": "FS1", "user": "ALICE", "number": 5 },
    { "server": "FS2", "user": "BOB", "number": 300, "in_use": 1,
      "login_time": [96, 1, 2, 3, 4, 5, 2] }
  ],
  "servers": [
    { "name": "FS1", "version": "3.11", "users": ["SUPERVISOR", "ALICE", "BOB"],
      "queues": [ { "name": "PRINTQ_0", "servers": ["ALICE"], "attached": [5],
        "jobs": [
          { "number": 1, "file": "files/a", "type": 0, "description": "first", "client": "BOB",
            "in_service": { "connection": 5, "handle": 66304 } },
          { "number": 2, "file": "files/b", "type": 3, "description": "second", "client": "BOB",
            "hold": true },
          { "number": 3, "file": "files/c", "client": "ALICE" }
        ] } ] },
    { "name": "FS2", "version": "2.15", "users": ["SUPERVISOR", "BOB"],
      "user_ids": { "BOB": 305419896 },
      "queues": [ { "name": "Q2", "id": 16909060, "servers": [], "jobs": [
          { "number": 7, "file": "files/d", "client": "BOB", "in_service": { "connection": 9 } }
        ] } ] }
  ],
  "faults": [
    { "ncp": "23/135", "completion": 255, "nth": 1 },
    { "ncp": "72", "completion": 136, "nth": 3 },
    { "dos": "read", "nth": 2, "error": 5 },
    { "dos": "write", "after": 8192 }
  ]
})";

// Each test gets a fixture of its own and so a fresh directory. Tests that loop over cases share
// that one directory between cases, which is why many of them remove or rewrite files at the start
// of a pass.
class WorldTest : public ::testing::Test {
protected:
    // Each of the four job files holds its own name as its text, so a read shows which file was
    // reached: files/a reads back as the 7 bytes "files/a". The files are written whether or not
    // the JSON names them, so a case about something else does not fail for want of a job file.
    void write_world(std::string_view json) {
        dir.write("world.json", json);
        for (const char* f : {"files/a", "files/b", "files/c", "files/d"}) dir.write(f, f);
    }
    TempDir dir;
};

TEST_F(WorldTest, LoadsEveryKey) {
    write_world(FULL_WORLD);
    nwworld::World w = nwworld::load_world(dir.path());
    EXPECT_EQ(w.dir, dir.path());
    EXPECT_EQ(w.requester, nwworld::RequesterKind::BothNoProbe);
    EXPECT_EQ(w.country, 49);
    EXPECT_TRUE(w.country_fails);
    EXPECT_EQ(w.buffer_size, 512);
    ASSERT_EQ(w.connections.size(), 2u);
    EXPECT_EQ(w.connections[1].server, "FS2");
    EXPECT_EQ(w.connections[1].number, 300);
    EXPECT_EQ(w.connections[1].in_use, 1);
    // The first connection gives no "in_use", so this is the value a missing key stands for; the
    // second one gives 1 and keeps it.
    EXPECT_EQ(w.connections[0].in_use, 0xFF);

    ASSERT_EQ(w.faults.size(), 4u);
    EXPECT_EQ(w.faults[0].kind, nwworld::Fault::Kind::Ncp);
    EXPECT_EQ(w.faults[0].function, 23);
    // "23/135" is split at the slash into function and subfunction. "72" has no second part, and
    // that is kept apart from subfunction 0 by leaving the optional empty.
    EXPECT_EQ(w.faults[0].subfunction, std::optional<uint8_t>(135));
    EXPECT_EQ(w.faults[0].completion, 255);
    EXPECT_EQ(w.faults[1].function, 72);
    EXPECT_EQ(w.faults[1].subfunction, std::nullopt);
    EXPECT_EQ(w.faults[1].nth, 3u);
    EXPECT_EQ(w.faults[2].kind, nwworld::Fault::Kind::DosRead);
    EXPECT_EQ(w.faults[2].nth, 2u);
    EXPECT_EQ(w.faults[2].error, 5);
    EXPECT_EQ(w.faults[3].kind, nwworld::Fault::Kind::DosWrite);
    EXPECT_EQ(w.faults[3].after, 8192u);

    fileserver::FileServer* fs2 = w.server("FS2");
    ASSERT_TRUE(fs2);
    // The version is split at the dot into two whole numbers and is not a decimal fraction: "2.15"
    // is major 2, minor 15.
    EXPECT_EQ(fs2->major_version(), 2);
    EXPECT_EQ(fs2->minor_version(), 15);
    // Stable IDs: from the world where given, SUPERVISOR always 1.
    fileserver::Reply id = fs2->handle(300, 23, ncp23(0x35, cat({be16(1), name("BOB")})));
    // The file gives IDs in decimal and the reply carries them high byte first: 305419896 is
    // 0x12345678, and the queue's 16909060 below is 0x01020304. The request names the object by
    // type and name, type 1 for the user and type 3 for the queue.
    EXPECT_EQ(Bytes(id.data.begin(), id.data.begin() + 4), be32(0x12345678));
    id = fs2->handle(300, 23, ncp23(0x35, cat({be16(3), name("Q2")})));
    EXPECT_EQ(Bytes(id.data.begin(), id.data.begin() + 4), be32(0x01020304));
    // Logged in with the saved time.
    fileserver::Reply who = fs2->handle(300, 23, ncp23(0x1C, le32(300)));
    // The login time is the seven bytes at offsets 54 to 60 of the reply, in the order in which
    // the world lists them.
    EXPECT_EQ(Bytes(who.data.begin() + 54, who.data.begin() + 61), (Bytes{96, 1, 2, 3, 4, 5, 2}));

    // Job 1 is in service at connection 5 with its file open under the saved handle.
    fileserver::FileServer* fs1 = w.server("FS1");
    // The saved handle is a plain number, while a request carries a handle as six bytes, so it is
    // converted first. Nothing has opened the file in this test: the read succeeds only because
    // loading opened it under that number.
    auto h = fileserver::six_byte_handle(66304);
    fileserver::Reply r =
        fs1->handle(5, 72, cat({{0}, Bytes(h.begin(), h.end()), be32(0), be16(16)}));
    EXPECT_EQ(r.completion, 0);
    // The request asks for 16 bytes from offset 0, but the file has 7. The reply is the count 7 in
    // two bytes, then the text.
    EXPECT_EQ(r.data, cat({be16(7), text("files/a")}));
    // Job 2 is on hold and job 1 taken: service hands out job 3.
    uint32_t q = fs1->queues().at(0).id;
    r = fs1->handle(5, 23, ncp23(0x71, cat({be32(q), be16(0xFFFF)})));
    ASSERT_EQ(r.completion, 0);
    // The number of the job handed out stands at offsets 22 and 23 of this reply, high byte first.
    EXPECT_EQ(Bytes(r.data.begin() + 22, r.data.begin() + 24), be16(3));
}

TEST_F(WorldTest, SaveAndReloadGiveTheSameState) {
    write_world(FULL_WORLD);
    // Declared outside the block so that it outlives the first world, which is gone before the
    // directory is loaded again. What the second load finds can then come only from the saved
    // files.
    std::string before;
    {
        nwworld::World w = nwworld::load_world(dir.path());
        before = nwworld::world_json(w);
        nwworld::save_world(w);
    }
    nwworld::World again = nwworld::load_world(dir.path());
    // The JSON text of a world serves as its whole state in one string, so one comparison covers
    // all that world_json writes, including defaults filled in by the first load.
    EXPECT_EQ(nwworld::world_json(again), before);

    // Change the state through requests: finish job 1, take job 3, add BOB to
    // Q_SERVERS; then save, reload and compare.
    fileserver::FileServer* fs1 = again.server("FS1");
    // Two connections act here: ALICE at 5 services the queue, and SUPERVISOR, logged in at 7,
    // changes the bindery. Connection 7 is not in the world's list of connections; it is made on
    // the server for this test.
    fs1->login(7, "SUPERVISOR");
    uint32_t q = fs1->queues().at(0).id;
    // Job 1 is finished first. Of the two jobs left, job 2 is on hold, so the next request can be
    // given only job 3. The checks after the reload rely on this order.
    ASSERT_EQ(fs1->handle(5, 23, ncp23(0x83, cat({be32(q), le32(1), le32(0)}))).completion, 0);
    ASSERT_EQ(fs1->handle(5, 23, ncp23(0x7C, cat({be32(q), le16(0xFFFF)}))).completion, 0);
    ASSERT_EQ(fs1->handle(7, 23,
                          ncp23(0x41, cat({be16(3), name("PRINTQ_0"), name("Q_SERVERS"), be16(1),
                                           name("BOB")})))
                  .completion,
              0);
    std::string changed = nwworld::world_json(again);
    // Guards the comparisons below: if the requests had changed nothing, equality after the reload
    // would prove nothing.
    EXPECT_NE(changed, before);
    nwworld::save_world(again);
    // By the time the save returns, the file of the finished job is gone, while job 3, now in
    // service, keeps its own.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "files/a"));  // the finished job's file
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "files/c"));

    nwworld::World third = nwworld::load_world(dir.path());
    EXPECT_EQ(nwworld::world_json(third), changed);
    auto queues = third.server("FS1")->queues();
    const auto& jobs = queues.at(0).jobs;
    // Jobs 2 and 3 are left in their old order, so index 1 is job 3.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].info.number, 3u);
    EXPECT_EQ(jobs[1].serviced_by, std::optional<uint16_t>(5));
    // Job 3 is still in service at connection 5 after the reload, and it has an open file again,
    // so its station can go on reading where the world was saved and loaded in between.
    EXPECT_TRUE(jobs[1].file_handle);
    EXPECT_EQ(queues.at(0).q_servers, (std::vector<std::string>{"ALICE", "BOB"}));

    // Nothing but world.json, stations.json (job 3 is in service), their
    // spares and the job files is left in the directory.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared. The dot sorts before the letters, which puts the two spares first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".stations.json.spare", ".world.json.spare", "files",
                                               "stations.json", "world.json"}));
}

TEST_F(WorldTest, DemoWorld) {
    nwworld::World w = nwworld::demo_world();
    // The demo world is made in memory and belongs to no directory. The other tests set dir on it
    // before they save it, and the last line of this test saves it without one.
    EXPECT_TRUE(w.dir.empty());
    EXPECT_EQ(w.requester, nwworld::RequesterKind::Shell);
    EXPECT_EQ(w.country, 1);
    ASSERT_EQ(w.connections.size(), 1u);
    EXPECT_EQ(w.connections[0].server, "FS1");
    EXPECT_EQ(w.connections[0].user, "ALICE");
    EXPECT_EQ(w.connections[0].number, 5);
    fileserver::FileServer* s = w.server("FS1");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->major_version(), 3);
    EXPECT_EQ(s->minor_version(), 11);
    std::vector<std::string> users;
    for (const auto& u : s->users()) users.push_back(u.name);
    EXPECT_EQ(users, (std::vector<std::string>{"SUPERVISOR", "ALICE", "BOB"}));
    auto queues = s->queues();
    ASSERT_EQ(queues.size(), 1u);
    EXPECT_EQ(queues[0].name, "PRINTQ_0");
    EXPECT_EQ(queues[0].q_servers, (std::vector<std::string>{"ALICE"}));
    ASSERT_EQ(queues[0].jobs.size(), 1u);
    EXPECT_EQ(queues[0].jobs[0].info.type, 0);
    EXPECT_EQ(queues[0].jobs[0].info.client, "BOB");

    // ALICE at connection 5 can take the job and read its text.
    uint32_t q = queues[0].id;
    // 0x6F attaches connection 5 to the queue and 0x71 then takes a job from it. The job's
    // six-byte file handle is cut out of that second reply and goes into the read request, so each
    // step feeds the next.
    ASSERT_EQ(s->handle(5, 23, ncp23(0x6F, be32(q))).completion, 0);
    fileserver::Reply r = s->handle(5, 23, ncp23(0x71, cat({be32(q), be16(0)})));
    ASSERT_EQ(r.completion, 0);
    // In this reply the file handle occupies offsets 42 to 47, in the six-byte form that function
    // 72 expects back.
    Bytes h(r.data.begin() + 42, r.data.begin() + 48);
    r = s->handle(5, 72, cat({{0}, h, be32(0), be16(1024)}));
    ASSERT_EQ(r.completion, 0);
    // The first two bytes of a read's reply are the count, so the text starts at offset 2. The
    // request allows 1024 bytes, more than the job holds, so one read brings all of it.
    std::string body(r.data.begin() + 2, r.data.end());
    EXPECT_EQ(body,
              "This is the demo print job of queue PRINTQ_0 on FS1.\r\nIt has two lines.\r\n");
    nwworld::save_world(w);  // not saved anywhere: no directory
}

TEST_F(WorldTest, DamagedWorldsAreRefusedByName) {
    // The message need only occur in what is thrown, so a row may give just the telling part. Rows
    // with two mistakes fix the order of the checks: the server name "fs1" alone is reported as a
    // missing version, but with version "x" it is the name that is refused. Keys are thus checked
    // before values, and the name before the version.
    struct Case {
        std::string json;
        std::string message;
    } cases[] = {
        {"{ \"requester\": ", "not valid JSON"},
        {R"({"country": 1E400})", "not valid JSON"},  // a number beyond any double
        {R"({"country": -2E2222})", "not valid JSON"},
        {R"({"country": 123456789012345678901234567890})", "country: expected a whole number"},
        {"[]", "expected an object"},
        {R"({"requester": "ipx"})", "requester: unknown requester \"ipx\""},
        {R"({"requester": 1})", "requester: expected a string"},
        {R"({"country": -1})", "country: expected a whole number"},
        {R"({"country": 70000})", "country: expected a number from 0 to 65535"},
        {R"({"buffer_size": 5000})", "buffer_size: expected a number from 1 to 4096"},
        {R"({"colour": 1})", "unknown key 'colour'"},
        {R"({"servers": {}})", "servers: expected an array"},
        {R"({"servers": [{"name": "FS1"}]})", "servers[0]: missing key 'version'"},
        {R"({"servers": [{"name": "FS1", "version": "3"}]})",
         "servers[0].version: expected a version"},
        {R"({"servers": [{"name": "FS1", "version": "3.11.2"}]})", "servers[0].version"},
        {R"({"servers": [{"name": "FS1", "version": "3.11"}, {"name": "FS1", "version": "3.11"}]})",
         "servers[1]: server 'FS1' is listed twice"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A", "A"]}]})",
         "servers[0].users[1]"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"], "user_ids": {"B": 5}}]})",
         "'B' is not in users"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": [],
             "queues": [{"name": "Q", "servers": ["NOBODY"]}]}]})",
         "servers[0].queues[0]: Q_SERVERS member 'NOBODY' is not a user"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "jobs": [{"number": 1, "file": "files/none", "client": "A"}]}]}]})",
         "servers[0].queues[0].jobs[0].file: job file"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "jobs": [{"number": 1, "file": "files/a", "client": "B"}]}]}]})",
         "job client 'B' is not a user"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "jobs": [{"number": 1, "file": "files/a", "client": "A"},
                                               {"number": 1, "file": "files/b", "client": "A"}]}]}]})",
         "jobs[1]: job 1 exists twice"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "jobs": [{"number": 1, "file": "files/a"}]}]}]})",
         "jobs[0]: missing key 'client'"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "jobs": [{"number": 1, "file": "world.json", "client": "A"}]}]}]})",
         "jobs[0].file: job file"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "jobs": [{"number": 1, "file": "files/../world.json", "client": "A"}]}]}]})",
         "is not inside"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "jobs": [{"number": 1, "file": "/etc/passwd", "client": "A"}]}]}]})",
         "is not inside"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "jobs": [{"number": 1, "file": "files/a", "client": "A"},
                                               {"number": 2, "file": "files/./a", "client": "A"}]}]}]})",
         "jobs[1].file: job file"},
        // A server's parts in the order they are read: name and version, user
        // IDs, users, then each queue's servers, its attachments and its jobs.
        {R"({"servers": [5]})", "servers[0]: expected an object"},
        {R"({"servers": [{"version": "3.11"}]})", "servers[0]: missing key 'name'"},
        {R"({"servers": [{"name": "fs1"}]})", "servers[0]: missing key 'version'"},
        {R"({"servers": [{"name": "fs1", "version": "x"}]})", "servers[0].name: 'fs1' is not upper"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "user_ids": []}]})",
         "servers[0].user_ids: expected an object"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["a"], "user_ids": {"B": 0}}]})",
         "servers[0].user_ids.B: expected a number from 1 to 4294967294"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"], "user_ids": {"A": 4294967295}}]})",
         "servers[0].user_ids.A: expected a number from 1 to 4294967294"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": "A"}]})",
         "servers[0].users: expected an array"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": [1]}]})",
         "servers[0].users[0]: expected a string"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["a"], "user_ids": {"B": 3}}]})",
         "servers[0].users[0]: 'a' is not upper case"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A", "B"], "user_ids": {"A": 7, "B": 7}}]})",
         "servers[0].users[1]: object ID of 'B' is taken"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"], "user_ids": {"B": 3}, "queues": 1}]})",
         "servers[0].user_ids: 'B' is not in users"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "queues": {}}]})",
         "servers[0].queues: expected an array"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "queues": [3]}]})",
         "servers[0].queues[0]: expected an object"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "queues": [{"id": 3}]}]})",
         "servers[0].queues[0]: missing key 'name'"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "queues": [{"name": "Q", "colour": 1}]}]})",
         "servers[0].queues[0]: unknown key 'colour'"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q"}, {"name": "R", "id": 0}], "user_ids": {"A": 7}}]})",
         "servers[0].queues[1].id: expected a number from 1 to 4294967294"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "id": 7}], "user_ids": {"A": 7}}]})",
         "servers[0].queues[0]: object ID of 'Q' is taken"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "queues": [{"name": "Q", "servers": "A"}]}]})",
         "servers[0].queues[0].servers: expected an array"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "servers": ["A", "b"]}]}]})",
         "servers[0].queues[0].servers[1]: 'b' is not upper case"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "queues": [{"name": "Q"}, {"name": "Q"}]}]})",
         "servers[0].queues[1]: bindery object 'Q' exists twice"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "servers": ["B"], "attached": [0]}]}]})",
         "servers[0].queues[0]: Q_SERVERS member 'B' is not a user"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "queues": [{"name": "Q", "attached": 5}]}]})",
         "servers[0].queues[0].attached: expected an array"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "attached": [0], "jobs": 1}]}]})",
         "servers[0].queues[0].attached[0]: expected a number from 1 to 65535"},
        {R"({"servers": [{"name": "FS1", "version": "3.11",
             "queues": [{"name": "Q", "attached": [5, {"connection": 5, "colour": 1}]}]}]})",
         "servers[0].queues[0].attached[1]: unknown key 'colour'"},
        {R"({"servers": [{"name": "FS1", "version": "3.11",
             "queues": [{"name": "Q", "attached": [{"connection": 65536}]}]}]})",
         "servers[0].queues[0].attached[0].connection: expected a number from 1 to 65535"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "attached": [5], "jobs": 1}]}]})",
         "servers[0].queues[0].jobs: expected an array"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "queues": [{"name": "Q", "jobs": [3]}]}]})",
         "servers[0].queues[0].jobs[0]: expected an object"},
        {R"({"connections": [{"server": "FS9", "user": "A", "number": 1}]})",
         "connections[0].server: no server 'FS9'"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"]}],
             "connections": [{"server": "FS1", "user": "B", "number": 1}]})",
         "connections[0]: no user 'B'"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"]}],
             "connections": [{"server": "FS1", "user": "A", "number": 0}]})",
         "connections[0].number: expected a number from 1"},
        {R"({"faults": [{"ncp": "23/x", "completion": 1}]})", "faults[0].ncp"},
        {R"({"faults": [{"ncp": "72/1", "completion": 1}]})", "only function 23 has subfunctions"},
        {R"({"faults": [{"ncp": "72"}]})", "faults[0]: missing key 'completion'"},
        {R"({"faults": [{"dos": "seek"}]})", "faults[0].dos: expected \"read\" or \"write\""},
        {R"({"faults": [{"dos": "read", "nth": 0, "error": 5}]})", "faults[0].nth"},
        {R"({"faults": [{"ncp": "72", "kill": "during"}]})",
         "faults[0].kill: expected \"before\" or \"after\""},
        {R"({"faults": [{"ncp": "72", "kill": "after", "completion": 1}]})",
         "faults[0]: unknown key 'completion'"},
        {R"({"faults": [{"save": "empty"}]})", "faults[0].save: expected \"full\""},
        {R"({"faults": [{"save": "full", "nth": 0}]})", "faults[0].nth"},
        {R"({"faults": [{"host": "read", "errno": 5}]})",
         "faults[0].host: expected \"write\", \"close\" or \"sync\""},
        {R"({"faults": [{"host": "write", "errno": 5}]})", "faults[0]: missing key 'after'"},
        {R"({"faults": [{"host": "close", "nth": 1}]})", "faults[0]: missing key 'errno'"},
        {R"({"faults": [{"host": "close", "errno": 0}]})", "faults[0].errno"},
        {R"({"faults": [{"host": "write", "after": 1, "errno": 5, "nth": 1}]})",
         "faults[0]: unknown key 'nth'"},
        // Names as the programs send them: upper case.
        {R"({"servers": [{"name": "fs1", "version": "3.11"}]})",
         "servers[0].name: 'fs1' is not upper case"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["Alice"]}]})",
         "servers[0].users[0]: 'Alice' is not upper case"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"], "queues": [{"name": "q"}]}]})",
         "servers[0].queues[0].name: 'q' is not upper case"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"]}],
             "connections": [{"server": "FS1", "user": "a", "number": 1}]})",
         "connections[0].user: 'a' is not upper case"},
        // Numbers too large for any type, and file names too long for the system.
        {R"({"country": 1e999})", "value of 'country': not valid JSON: number overflow"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "id": 1, "servers": []}, {"name": "R", "id": -1e999}]}]})",
         "value of 'id': not valid JSON"},
        {"{\"requester\": \"\xff\"}", "not valid JSON: parse error at line 1, column 16"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "jobs": [{"number": 99999999999999999999, "file": "files/a", "client": "A"}]}]}]})",
         "servers[0].queues[0].jobs[0].number: expected a whole number"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "jobs": [{"number": 1, "file": "files/)" +
             std::string(300, 'x') + R"(", "client": "A"}]}]}]})",
         "servers[0].queues[0].jobs[0].file: job file files/xxx"},
        // Stations as a program names itself.
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "attached": [{"connection": 5, "station": "me"}]}]}]})",
         "servers[0].queues[0].attached[0].station: expected a station"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "attached": [{"station": "1:2:ab"}]}]}]})",
         "servers[0].queues[0].attached[0]: missing key 'connection'"},
        {R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
             "queues": [{"name": "Q", "jobs": [{"number": 1, "file": "files/a", "client": "A",
               "in_service": {"connection": 5, "station": "1:x:ab"}}]}]}]})",
         "servers[0].queues[0].jobs[0].in_service.station: expected a station"},
    };
    for (const auto& c : cases) {
        // The whole directory content is written anew for each row, so no row depends on what an
        // earlier one left.
        write_world(c.json);
        std::string file = (dir.path() / "world.json").string();
        try {
            nwworld::load_world(dir.path());
            // Reached only when the load did not throw. ADD_FAILURE records the failure and goes
            // on, so one wrongly accepted world does not hide the rows after it.
            ADD_FAILURE() << "loaded: " << c.json;
        } catch (const nwworld::WorldError& e) {
            std::string message = e.what();
            // rfind with position 0 can match only at the very start, so this checks that the
            // message begins with the path of the damaged file.
            EXPECT_EQ(message.rfind(file + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            // The JSON library begins its own messages with a tag such as
            // "[json.exception.parse_error.101]". It must not reach the user, even where the
            // library's words about line and column are passed on.
            EXPECT_EQ(message.find("[json."), std::string::npos) << message;
        }
        // A refused world stays byte for byte as it was: loading neither repairs nor rewrites it.
        EXPECT_EQ(read_file(file), c.json);
    }
}

// A fault as the workstation reads it, every field shown.
std::string shown(const nwworld::Fault& f) {
    // Both tables are indexed by the number of the enumerator, so their order must follow the
    // declarations of Fault::Kind and Fault::Kill. A kind added in the middle there needs its name
    // in the same place here, or later kinds print under the wrong name.
    static const char* const kinds[] = {"ncp", "dos read", "dos write", "save", "host write",
                                        "host close", "host sync"};
    static const char* const kills[] = {"no", "before", "after"};
    // All fields are printed, also those the kind does not use, so a value read into the wrong
    // field shows up as a difference. The subfunction appears only when it is set, which keeps
    // "23/0" apart from "23".
    return std::string(kinds[static_cast<int>(f.kind)]) + " function " +
           std::to_string(f.function) +
           (f.subfunction ? "/" + std::to_string(*f.subfunction) : std::string()) +
           " completion " + std::to_string(f.completion) + " kill " +
           kills[static_cast<int>(f.kill)] + " nth " + std::to_string(f.nth) + " error " +
           std::to_string(f.error) + " after " + std::to_string(f.after) + " errno " +
           std::to_string(f.host_error);
}

// Every form of a fault with each key it may hold, and the least and most
// each value may be.
TEST_F(WorldTest, EachFaultFormIsReadFromItsKeys) {
    // The rows also fix the defaults: a fault without "nth" gets 1, and a field its form does not
    // have stays 0. So {"save": "full"} reads as nth 1 with completion, error, after and errno all
    // 0. The largest "after" taken is 9223372036854775807, the top of a signed 64-bit number.
    struct Case {
        const char* fault;
        const char* read;
    } cases[] = {
        {R"({"ncp": "23/135", "completion": 255, "nth": 1})",
         "ncp function 23/135 completion 255 kill no nth 1 error 0 after 0 errno 0"},
        {R"({"ncp": "72", "completion": 0})",
         "ncp function 72 completion 0 kill no nth 1 error 0 after 0 errno 0"},
        {R"({"ncp": "0", "completion": 1, "nth": 4294967295})",
         "ncp function 0 completion 1 kill no nth 4294967295 error 0 after 0 errno 0"},
        {R"({"ncp": "255", "completion": 9})",
         "ncp function 255 completion 9 kill no nth 1 error 0 after 0 errno 0"},
        {R"({"ncp": "23/0", "completion": 9})",
         "ncp function 23/0 completion 9 kill no nth 1 error 0 after 0 errno 0"},
        {R"({"ncp": "23/255", "completion": 9})",
         "ncp function 23/255 completion 9 kill no nth 1 error 0 after 0 errno 0"},
        {R"({"ncp": "72", "kill": "before"})",
         "ncp function 72 completion 0 kill before nth 1 error 0 after 0 errno 0"},
        {R"({"ncp": "23/17", "kill": "after", "nth": 3})",
         "ncp function 23/17 completion 0 kill after nth 3 error 0 after 0 errno 0"},
        {R"({"dos": "read", "nth": 2, "error": 5})",
         "dos read function 0 completion 0 kill no nth 2 error 5 after 0 errno 0"},
        {R"({"dos": "read", "error": 65535})",
         "dos read function 0 completion 0 kill no nth 1 error 65535 after 0 errno 0"},
        {R"({"dos": "write", "after": 0})",
         "dos write function 0 completion 0 kill no nth 1 error 0 after 0 errno 0"},
        {R"({"dos": "write", "after": 9223372036854775807})",
         "dos write function 0 completion 0 kill no nth 1 error 0 after 9223372036854775807 "
         "errno 0"},
        {R"({"host": "write", "after": 8192, "errno": 5})",
         "host write function 0 completion 0 kill no nth 1 error 0 after 8192 errno 5"},
        {R"({"host": "write", "after": 0, "errno": 4095})",
         "host write function 0 completion 0 kill no nth 1 error 0 after 0 errno 4095"},
        {R"({"host": "close", "nth": 2, "errno": 1})",
         "host close function 0 completion 0 kill no nth 2 error 0 after 0 errno 1"},
        {R"({"host": "close", "errno": 28})",
         "host close function 0 completion 0 kill no nth 1 error 0 after 0 errno 28"},
        {R"({"host": "sync", "nth": 2, "errno": 5})",
         "host sync function 0 completion 0 kill no nth 2 error 0 after 0 errno 5"},
        {R"({"save": "full", "nth": 3})",
         "save function 0 completion 0 kill no nth 3 error 0 after 0 errno 0"},
        {R"({"save": "full"})",
         "save function 0 completion 0 kill no nth 1 error 0 after 0 errno 0"},
    };
    for (const auto& c : cases) {
        // Each row holds one fault only, and the array and the object around it are added here.
        // The world has no servers, which loading accepts.
        write_world(std::string(R"({"faults": [)") + c.fault + "]}");
        const nwworld::World w = nwworld::load_world(dir.path());
        ASSERT_EQ(w.faults.size(), 1u) << c.fault;
        EXPECT_EQ(shown(w.faults[0]), c.read) << c.fault;
    }
}

// Each refusal of a fault, whole: where several things are wrong, the one
// named is the first the reader meets.
TEST_F(WorldTest, EachFaultFormIsRefusedWithItsWholeMessage) {
    // Unlike the test of damaged worlds, this one compares the complete message, so changed
    // wording breaks it on purpose. Rows with several mistakes show which is met first: {"ncp":
    // 72, "colour": 1} is refused for the unknown key and not for the number, while {"host": 1,
    // "colour": 1} is refused for the value, since that value decides which keys are allowed.
    struct Case {
        const char* fault;
        const char* message;
    } cases[] = {
        // Not a fault of any kind.
        {R"(5)", R"(faults[0]: expected an "ncp", a "dos", a "host" or a "save" fault)"},
        {R"({})", R"(faults[0]: expected an "ncp", a "dos", a "host" or a "save" fault)"},
        {R"({"nth": 1})", R"(faults[0]: expected an "ncp", a "dos", a "host" or a "save" fault)"},
        // The kind's key: ncp before save before host before dos.
        {R"({"dos": "read", "ncp": "72", "completion": 1})", "faults[0]: unknown key 'dos'"},
        {R"({"host": "close", "save": "full"})", "faults[0]: unknown key 'host'"},
        {R"({"dos": "read", "host": "close", "errno": 5})", "faults[0]: unknown key 'dos'"},
        // ncp: its keys are checked before its values.
        {R"({"ncp": 72, "completion": 1})", "faults[0].ncp: expected a string"},
        {R"({"ncp": 72, "colour": 1})", "faults[0]: unknown key 'colour'"},
        {R"({"ncp": "72", "completion": 1, "error": 5})", "faults[0]: unknown key 'error'"},
        {R"({"ncp": "72", "kill": "after", "completion": 1})",
         "faults[0]: unknown key 'completion'"},
        {R"({"ncp": "23/x", "completion": 1})",
         R"(faults[0].ncp: expected "23/135" or "72", not "23/x")"},
        {R"({"ncp": "", "completion": 1})", R"(faults[0].ncp: expected "23/135" or "72", not "")"},
        {R"({"ncp": "256", "completion": 1})",
         R"(faults[0].ncp: expected "23/135" or "72", not "256")"},
        {R"({"ncp": "23/256", "completion": 1})",
         R"(faults[0].ncp: expected "23/135" or "72", not "23/256")"},
        {R"({"ncp": "23/", "completion": 1})",
         R"(faults[0].ncp: expected "23/135" or "72", not "23/")"},
        {R"({"ncp": "23/1/2", "completion": 1})",
         R"(faults[0].ncp: expected "23/135" or "72", not "23/1/2")"},
        {R"({"ncp": "23-1", "completion": 1})",
         R"(faults[0].ncp: expected "23/135" or "72", not "23-1")"},
        {R"({"ncp": "+72", "completion": 1})",
         R"(faults[0].ncp: expected "23/135" or "72", not "+72")"},
        {R"({"ncp": "72 ", "completion": 1})",
         R"(faults[0].ncp: expected "23/135" or "72", not "72 ")"},
        {R"({"ncp": "23/+1", "completion": 1})",
         R"(faults[0].ncp: expected "23/135" or "72", not "23/+1")"},
        {R"({"ncp": "72/1", "completion": 1})", "faults[0].ncp: only function 23 has subfunctions"},
        {R"({"ncp": "72/0", "kill": "x"})", "faults[0].ncp: only function 23 has subfunctions"},
        {R"({"ncp": "72"})", "faults[0]: missing key 'completion' (or 'kill')"},
        {R"({"ncp": "72", "nth": 0})", "faults[0]: missing key 'completion' (or 'kill')"},
        {R"({"ncp": "72", "completion": 256})",
         "faults[0].completion: expected a number from 0 to 255"},
        {R"({"ncp": "72", "completion": -1})", "faults[0].completion: expected a whole number"},
        {R"({"ncp": "72", "completion": 1, "nth": 0})",
         "faults[0].nth: expected a number from 1 to 4294967295"},
        {R"({"ncp": "72", "completion": 1, "nth": 4294967296})",
         "faults[0].nth: expected a number from 1 to 4294967295"},
        {R"({"ncp": "72", "kill": "during"})",
         R"(faults[0].kill: expected "before" or "after", not "during")"},
        {R"({"ncp": "72", "kill": true})", "faults[0].kill: expected a string"},
        {R"({"ncp": "72", "kill": "before", "nth": "2"})", "faults[0].nth: expected a whole number"},
        // save: its keys before its value.
        {R"({"save": 1, "colour": 1})", "faults[0]: unknown key 'colour'"},
        {R"({"save": 1})", "faults[0].save: expected a string"},
        {R"({"save": "empty", "nth": 0})", R"(faults[0].save: expected "full", not "empty")"},
        {R"({"save": "full", "nth": 0})", "faults[0].nth: expected a number from 1 to 4294967295"},
        // host and dos: the value names the form, then the form's keys.
        {R"({"host": 1, "colour": 1})", "faults[0].host: expected a string"},
        {R"({"host": "read", "colour": 1})",
         R"(faults[0].host: expected "write", "close" or "sync", not "read")"},
        {R"({"host": "write", "after": 1, "errno": 5, "nth": 1})", "faults[0]: unknown key 'nth'"},
        {R"({"host": "write", "errno": 0})", "faults[0]: missing key 'after'"},
        {R"({"host": "write", "after": -1, "errno": 0})",
         "faults[0].after: expected a whole number"},
        {R"({"host": "write", "after": 1})", "faults[0]: missing key 'errno'"},
        {R"({"host": "write", "after": 1, "errno": 4096})",
         "faults[0].errno: expected a number from 1 to 4095"},
        {R"({"host": "close", "errno": 5, "after": 1})", "faults[0]: unknown key 'after'"},
        {R"({"host": "close", "nth": 0})", "faults[0].nth: expected a number from 1 to 4294967295"},
        {R"({"host": "close", "nth": 1})", "faults[0]: missing key 'errno'"},
        {R"({"host": "close", "errno": 0})", "faults[0].errno: expected a number from 1 to 4095"},
        {R"({"dos": [], "colour": 1})", "faults[0].dos: expected a string"},
        {R"({"dos": "seek", "colour": 1})",
         R"(faults[0].dos: expected "read" or "write", not "seek")"},
        {R"({"dos": "read", "error": 5, "after": 1})", "faults[0]: unknown key 'after'"},
        {R"({"dos": "read", "nth": 0})", "faults[0].nth: expected a number from 1 to 4294967295"},
        {R"({"dos": "read", "nth": 1})", "faults[0]: missing key 'error'"},
        {R"({"dos": "read", "error": 65536})",
         "faults[0].error: expected a number from 0 to 65535"},
        {R"({"dos": "write", "after": 1, "nth": 1})", "faults[0]: unknown key 'nth'"},
        {R"({"dos": "write"})", "faults[0]: missing key 'after'"},
        {R"({"dos": "write", "after": 9223372036854775808})",
         "faults[0].after: expected a number from 0 to 9223372036854775807"},
        // A later fault is named by its place.
        {R"({"save": "full"}, {"save": "full", "nth": 0})",
         "faults[1].nth: expected a number from 1 to 4294967295"},
    };
    for (const auto& c : cases) {
        // The text of a row goes between the brackets as it stands, so a row may hold several
        // faults. The last one does: its first fault is valid and the second is reported as
        // faults[1].
        write_world(std::string(R"({"faults": [)") + c.fault + "]}");
        try {
            nwworld::load_world(dir.path());
            ADD_FAILURE() << "loaded: " << c.fault;
        } catch (const nwworld::WorldError& e) {
            // The right side is a std::string, so the characters are compared and not the two
            // addresses.
            EXPECT_EQ(e.what(), (dir.path() / "world.json").string() + ": " + c.message)
                << c.fault;
        }
    }
}

// A server of the older queue format lists jobs by 16 bits and looks them up
// by what it listed: a job number above 65535 there is refused on load.
TEST_F(WorldTest, OlderFormatServersHoldOnlyJobNumbersOf16Bits) {
    // The rows sit on both sides of two limits. 65535 is the largest number that fits in 16 bits
    // and 65536 the first that does not. Versions up to 3.10 have the limit and 3.11 does not.
    // 2.15 and 4.0 show that the minor number counts only within the same major one: 15 does not
    // make 2.15 new, nor 0 make 4.0 old.
    struct Case {
        const char* version;
        uint32_t number;
        bool loads;
    } cases[] = {
        {"3.10", 65535, true},
        {"3.10", 65536, false},
        {"2.15", 4294967295u, false},
        {"3.11", 65536, true},
        {"4.0", 4294967295u, true},
    };
    for (const Case& c : cases) {
        const std::string number = std::to_string(c.number);
        // The version goes inside quotes and the job number without them, as the world file wants
        // a string for the one and a number for the other.
        write_world(std::string(R"({"servers": [{"name": "FS1", "version": ")") + c.version +
                    R"(", "users": ["A"], "queues": [{"name": "Q", "jobs": [{"number": )" +
                    number + R"(, "file": "files/a", "client": "A"}]}]}]})");
        const std::string what = std::string(c.version) + " job " + number;
        if (c.loads) {
            // The loaded world is a temporary that lives to the end of this full statement, long
            // enough for the number to be read out of it.
            EXPECT_EQ(nwworld::load_world(dir.path()).servers[0]->queues()[0].jobs[0].info.number,
                      c.number)
                << what;
            continue;
        }
        try {
            nwworld::load_world(dir.path());
            ADD_FAILURE() << "loaded: " << what;
        } catch (const nwworld::WorldError& e) {
            // The whole message is compared, because it has to give the job, the version and the
            // allowed range for the user to know which of them to change.
            EXPECT_EQ(std::string(e.what()),
                      (dir.path() / "world.json").string() +
                          ": servers[0].queues[0].jobs[0]: job " + number +
                          " does not fit a server of version " + c.version +
                          ", whose job numbers are 1 to 65535")
                << what;
        }
    }
}

TEST_F(WorldTest, StationsOfAttachmentsAndJobsInServiceAreKept) {
    const char* json = R"({
      "servers": [ { "name": "FS1", "version": "3.11", "users": ["SUPERVISOR", "ALICE", "BOB"],
        "queues": [ { "name": "PRINTQ_0", "servers": ["ALICE"],
          "attached": [5, { "connection": 5, "station": "12:34:0b27c4cf-e70f" }],
          "jobs": [ { "number": 1, "file": "files/a", "client": "BOB",
                      "in_service": { "connection": 5, "handle": 66304, "station": "12:34:0b27c4cf-e70f" } } ]
        } ] } ] })";
    write_world(json);
    nwworld::World w = nwworld::load_world(dir.path());
    const auto queues = w.server("FS1")->queues();
    // Connection 5 is listed twice, once bare and once with a station. The two are different
    // attachments and both stay: the station is part of what tells one from another.
    ASSERT_EQ(queues.at(0).attached.size(), 2u);
    EXPECT_EQ(queues[0].attached[0], (fileserver::Attachment{5, ""}));
    EXPECT_EQ(queues[0].attached[1], (fileserver::Attachment{5, "12:34:0b27c4cf-e70f"}));
    EXPECT_EQ(queues[0].jobs.at(0).station, "12:34:0b27c4cf-e70f");
    nwworld::save_world(w);
    // The load on the left has to put stations.json back over world.json, as the save split the
    // state between the two files.
    EXPECT_EQ(nwworld::world_json(nwworld::load_world(dir.path())), nwworld::world_json(w));
    // They die with the stations: saved in stations.json, not in world.json.
    EXPECT_EQ(read_file((dir.path() / "world.json").string()).find("station"), std::string::npos);
    // The exact text fixes the form of the file. An attachment without a station is written as a
    // bare number, one with a station as an object. A job is given by its number and its
    // "in_service" only; its file, client and the rest stay in world.json, and the load matches
    // the two by server, queue and number.
    EXPECT_EQ(read_file((dir.path() / "stations.json").string()), R"({
  "servers": [
    {
      "name": "FS1",
      "queues": [
        {
          "name": "PRINTQ_0",
          "attached": [
            5,
            {
              "connection": 5,
              "station": "12:34:0b27c4cf-e70f"
            }
          ],
          "jobs": [
            {"number": 1, "in_service": {"connection": 5, "handle": 66304, "station": "12:34:0b27c4cf-e70f"}}
          ]
        }
      ]
    }
  ]
}
)");
}

TEST_F(WorldTest, AUserAddedByHandGetsAnIdThatNoSavedObjectHolds) {
    // 0x2B000002 is the ID the next new object would get; the queue holds it.
    write_world(R"({"servers": [{"name": "FS1", "version": "3.11",
        "users": ["SUPERVISOR", "ALICE", "CAROL"], "user_ids": {"SUPERVISOR": 1, "ALICE": 721420289},
        "queues": [{"name": "PRINTQ_0", "id": 721420290, "servers": ["ALICE"]}]}]})");
    // CAROL has no entry in "user_ids", so she needs a new ID. ALICE holds 721420289, which is
    // 0x2B000001, so simply counting on would give 0x2B000002. That is the queue's, and queues are
    // read after users, so the IDs of the queues must be taken into account before the first new
    // one is given out.
    nwworld::World w = nwworld::load_world(dir.path());
    const auto users = w.server("FS1")->users();
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[2].name, "CAROL");
    EXPECT_NE(users[2].id, 721420290u);
    EXPECT_NE(users[2].id, 721420289u);
    // The saved object keeps its ID; it is the new user who has to take another.
    EXPECT_EQ(w.server("FS1")->queues().at(0).id, 721420290u);
}

// load_world, open_world and change_world on `dir` each fail with a
// message that holds `message`.
void expect_every_load_refused(const std::filesystem::path& dir, const std::string& message) {
    // Takes any callable, since the three loads return different things and only their refusal
    // matters. An exception of another type is not caught here and fails the test as a whole.
    auto refused = [&](auto&& load, const char* what) {
        try {
            load();
            ADD_FAILURE() << what << " loaded the world";
        } catch (const nwworld::WorldError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    };
    refused([&] { nwworld::load_world(dir); }, "load_world");
    refused([&] { nwworld::open_world(dir); }, "open_world");
    // The change does nothing. If the world were loaded after all, the failure above would report
    // it without further edits to the directory from this function.
    refused([&] { nwworld::change_world(dir, [](nwworld::World&) {}); }, "change_world");
}

// world.json as a link to a world elsewhere, or as a FIFO: every load
// refuses it without reading through it or waiting on it, and nothing
// changes on either side.
TEST_F(WorldTest, AWorldFileThatIsNoFileOfItsOwnIsRefused) {
    // A second directory plays the place outside the world. Its content is checked after the
    // loads, so a write or a removal through the link would show.
    TempDir outside;
    const std::string elsewhere = R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"]}]})";
    outside.write("world.json", elsewhere);
    struct Case {
        const char* what;
        const char* message;
    } cases[] = {
        {"link", "world.json: a link, not a file of the world's own; nothing is read through it"},
        {"fifo", "world.json: not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // On the first pass there is nothing to remove, which is no error. On the second this
        // removes the link itself and not the file it leads to, so the FIFO is made in the world's
        // own directory.
        std::filesystem::remove(dir.path() / "world.json");
        if (std::string(c.what) == "link")
            std::filesystem::create_symlink(outside.path() / "world.json", dir.path() / "world.json");
        else
            ASSERT_EQ(::mkfifo((dir.path() / "world.json").c_str(), 0600), 0);
        expect_every_load_refused(dir.path(), c.message);
        EXPECT_EQ(read_file(outside.path() / "world.json"), elsewhere);
    }
    // The FIFO of the last pass is still there: the refused loads did not replace it with a file.
    EXPECT_TRUE(std::filesystem::is_fifo(dir.path() / "world.json"));
}

// stations.json as the servers find it: a link or a FIFO is refused as
// world.json is; a text that is no JSON, or JSON of another form (left by a
// power cut), stands for no stations, none of it applied; what names no job
// there, or a job world.json has in service itself, is left out; the rest
// is put over world.json.
TEST_F(WorldTest, StationsFileIsPutOverTheWorldWhereItFits) {
    TempDir outside;
    outside.write("stations.json", R"({"servers": []})");
    // Job 1 is free and job 2 is in service at connection 7 by world.json itself. The stations
    // file below claims both for connection 5, and only the claim on job 1 can be taken up.
    const char* world = R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
        "queues": [{"name": "Q", "jobs": [{"number": 1, "file": "files/a", "client": "A"},
          {"number": 2, "file": "files/b", "client": "A", "in_service": {"connection": 7}}]}]}]})";
    // Besides what fits, this names a job 9, a queue GONE and a server FS9 that the world does not
    // have. None of them makes the load fail; they are passed over while the entries for queue Q
    // are applied.
    const std::string fitting = R"({"servers": [{"name": "FS1", "queues": [{"name": "Q",
        "attached": [5], "jobs": [{"number": 1, "in_service": {"connection": 5}},
                                  {"number": 2, "in_service": {"connection": 5}},
                                  {"number": 9, "in_service": {"connection": 5}}]},
        {"name": "GONE", "attached": [5]}]}, {"name": "FS9", "queues": []}]})";
    // The fifth row is cut just before queue GONE and goes on with a queue that has a key
    // "station", which no queue has. The text is valid JSON and all that comes before fits, yet
    // nothing of it may be applied. So the form of the whole file has to be checked before the
    // first entry is used.
    struct Case {
        const char* what;
        std::string text;  // empty: a link; "fifo": a FIFO
        std::string refusal;
        bool stations;  // queue Q has station 5 attached and job 1 in service
    } cases[] = {
        {"a link", "", "stations.json: a link, not a file of the world's own", false},
        {"a FIFO", "fifo", "stations.json: not a regular file", false},
        {"cut short", fitting.substr(0, fitting.size() / 2), "", false},
        {"empty", "\n", "", false},
        {"of another form after what fits",
         fitting.substr(0, fitting.find("{\"name\": \"GONE\"")) +
             R"({"name": "GONE", "station": 5}]}, {"name": "FS9", "queues": []}]})",
         "", false},
        {"whole", fitting, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_world(world);
        // The pass before may have left a link or a FIFO under this name. Writing would then go
        // through the link or wait on the FIFO, and creating either would fail because the name
        // exists.
        std::filesystem::remove(dir.path() / "stations.json");
        if (c.text.empty())
            std::filesystem::create_symlink(outside.path() / "stations.json", dir.path() / "stations.json");
        else if (c.text == "fifo")
            ASSERT_EQ(::mkfifo((dir.path() / "stations.json").c_str(), 0600), 0);
        else
            dir.write("stations.json", c.text);
        // For rows with a refusal all three ways to load are tried, and there is no world to look
        // at afterwards. The others must load, however damaged the stations file is.
        if (!c.refusal.empty()) {
            expect_every_load_refused(dir.path(), c.refusal);
            continue;
        }
        const nwworld::World w = nwworld::load_world(dir.path());
        const auto q = w.server("FS1")->queues().at(0);
        EXPECT_EQ(q.attached.size(), c.stations ? 1u : 0u);
        // serviced_by is an optional: a job that no station has is told apart by the missing value
        // and not by a connection number 0.
        EXPECT_EQ(q.jobs.at(0).serviced_by, c.stations ? std::optional<uint16_t>(5) : std::nullopt);
        EXPECT_EQ(q.jobs.at(1).serviced_by, std::optional<uint16_t>(7));  // world.json's own
    }
    std::filesystem::remove(dir.path() / "stations.json");
}

// files/ as a link (elsewhere, or to the world itself) or as a file: every
// load refuses it before anything is read or removed, in it or beside it.
TEST_F(WorldTest, AFilesFolderThatIsNoFolderOfItsOwnIsRefusedBeforeAnythingIsTouched) {
    TempDir outside;
    // The second row is the dangerous one for the world itself. With files/ leading back to the
    // world's directory, world.json looks like a file of files/ that no job names, which is just
    // what the sweep at opening removes.
    struct Case {
        const char* files;  // what files/ is
        const char* message;
    } cases[] = {
        {"link to a folder outside", "files: a link, not a folder of the world's own"},
        {"link to the world", "files: a link, not a folder of the world's own"},
        {"file", "files: not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        // This makes files/ as a real folder with the job files in it; a few lines on it is
        // removed and the link or the file is put in its place.
        write_world(R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
            "queues": [{"name": "Q", "jobs": [{"number": 1, "file": "files/a", "client": "A"}]}]}]})");
        outside.write("a", "not the world's");
        outside.write("stray", "not the world's either");
        // The name has the form of a temporary file of a save. That it is still there after the
        // three refused loads shows that they stopped before any tidying of the directory.
        dir.write(".world.json.a1B2c3", "a stale temporary world file");
        std::filesystem::remove_all(dir.path() / "files");
        const std::string files = c.files;
        if (files == "file")
            dir.write("files", "a file");
        else
            std::filesystem::create_directory_symlink(
                files == "link to the world" ? dir.path() : outside.path(), dir.path() / "files");
        expect_every_load_refused(dir.path(), c.message);
        EXPECT_EQ(read_file(outside.path() / "a"), "not the world's");
        EXPECT_EQ(read_file(outside.path() / "stray"), "not the world's either");
        // Checks the world's own directory as well as the outside one, for the case where the link
        // leads back into it.
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "world.json"));
        EXPECT_TRUE(std::filesystem::exists(dir.path() / ".world.json.a1B2c3"));
        // The files of finished jobs are not removed through such a files/ either.
        nwworld::Servers servers;
        servers.push_back(std::make_unique<fileserver::FileServer>("FS1", 3, 11));
        servers[0]->add_user("A");
        servers[0]->add_queue("Q", {});
        fileserver::JobSpec job;
        job.number = 1;
        job.file = dir.path() / "files/a";
        job.client = "A";
        servers[0]->add_job("Q", job);
        servers[0]->remove_job("Q", 1);
        // Called directly, as a save would otherwise be needed to reach it. It gets the directory
        // as well as the servers, and the file outside must survive the call.
        nwworld::remove_finished_files(dir.path(), servers);
        EXPECT_EQ(read_file(outside.path() / "a"), "not the world's");
        // Removes the link or the file but nothing behind it. Without this the next pass could not
        // make files/ as a folder again.
        std::filesystem::remove(dir.path() / "files");
    }
}

// The sweep at a world's open removes only regular files of files/ that no
// job names: a link there goes neither itself nor through to what it names.
TEST_F(WorldTest, TheSweepOfUnnamedJobFilesFollowsNoLink) {
    TempDir outside;
    outside.write("target", "not the world's");
    outside.write("folder/inner", "not the world's");
    write_world(R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
        "queues": [{"name": "Q", "jobs": [{"number": 1, "file": "files/a", "client": "A"}]}]}]})");
    // Two kinds of link are laid out, one to a file and one to a folder. Following the first would
    // remove the target, following the second would reach the file inner in it.
    std::filesystem::create_symlink(outside.path() / "target", dir.path() / "files/link");
    std::filesystem::create_directory_symlink(outside.path() / "folder", dir.path() / "files/sub");
    dir.write("files/stray", "left by a killed save");
    // The world that is returned is dropped at once; what matters is what the opening did to the
    // directory.
    nwworld::open_world(dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "files/stray"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "files/a"));
    // is_symlink looks at the link itself, where exists would look at what it leads to, so these
    // lines show that the links are left in place.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "files/link"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "files/sub"));
    EXPECT_EQ(read_file(outside.path() / "target"), "not the world's");
    EXPECT_EQ(read_file(outside.path() / "folder/inner"), "not the world's");
}

// A folder without world.json: nothing is created or removed in it.
TEST_F(WorldTest, AFolderThatHoldsNoWorldIsLeftAsItIs) {
    // Both files look like what an opening would tidy up in a world: one has the name of a
    // temporary file, the other is a file of files/ that no job names. Without a world.json they
    // are someone else's and must stay.
    dir.write(".world.json.a1B2c3", "someone's file");
    dir.write("files/note", "someone's note");
    auto refused = [&](auto&& open) {
        try {
            open();
            ADD_FAILURE() << "opened a folder without world.json";
        } catch (const nwworld::WorldError& e) {
            EXPECT_NE(std::string(e.what()).find("world.json"), std::string::npos) << e.what();
        }
    };
    refused([&] { nwworld::open_world(dir.path()); });
    refused([&] { nwworld::change_world(dir.path(), [](nwworld::World&) {}); });
    // Not even the lock file is made, so the check for world.json has to come before the lock is
    // taken.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "world.lock"));
    EXPECT_EQ(read_file(dir.path() / ".world.json.a1B2c3"), "someone's file");
    EXPECT_EQ(read_file(dir.path() / "files/note"), "someone's note");
}

TEST_F(WorldTest, OversizedOrDeeplyNestedWorldsAreRefusedBeforeParsing) {
    // The limit is 16 MiB, 16,777,216 bytes, and it is still allowed itself. The two braces count
    // too, so limit - 2 blanks make a text of exactly the limit and limit - 1 blanks one byte
    // more.
    const std::size_t limit = 16 * 1024 * 1024;
    // Built by appending: GCC 12 at -O3 warns about "{" + std::string(n, ' ').
    auto blanks_in_braces = [](std::size_t blanks) {
        std::string json = "{";
        json.append(blanks, ' ');
        return json + "}";
    };
    // The outer object is the first level and the arrays add levels - 1 more. nested(16) is one
    // object around 15 arrays and is parsed, then refused because servers[0] is an array;
    // nested(17) is one level too deep and is refused for that.
    auto nested = [](std::size_t levels) {
        return "{\"servers\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    // The rows with two million brackets are at most 4 MB, well below the size limit, so it is the
    // bound on nesting that has to stop them. A parser or a destructor that calls itself once per
    // level could run out of stack there. In the last row the string begins with an escaped quote;
    // taking it for the string's end would count the 40 braces as nesting.
    struct Case {
        std::string json;
        std::string message;  // empty: passes the bounds (and fails later, or loads)
    } cases[] = {
        {blanks_in_braces(limit - 2), ""},
        {blanks_in_braces(limit - 1), "larger than a world can be"},
        {nested(16), "servers[0]: expected an object"},
        {nested(17), "nested deeper than 16 levels"},
        {std::string(2'000'000, '[') + std::string(2'000'000, ']'), "nested deeper"},
        {std::string(2'000'000, '{'), "nested deeper"},
        // Brackets inside strings, also after an escaped quote, are text.
        {R"({"requester": ")" + std::string(40, '[') + R"("})", "unknown requester"},
        {R"({"requester": "\")" + std::string(40, '{') + R"("})", "unknown requester"},
    };
    for (const auto& c : cases) {
        write_world(c.json);
        const std::string file = (dir.path() / "world.json").string();
        try {
            nwworld::load_world(dir.path());
            // A load that succeeds is right only for a row without a message. The row of exactly
            // the limit is an object without keys, and its size is the only thing checked about
            // it.
            EXPECT_TRUE(c.message.empty()) << "loaded a world of " << c.json.size() << " bytes";
        } catch (const nwworld::WorldError& e) {
            const std::string message = e.what();
            // Only the start of the message is printed, as these worlds run to millions of
            // characters.
            EXPECT_EQ(message.rfind(file + ": ", 0), 0u) << message.substr(0, 200);
            if (c.message.empty())
                EXPECT_EQ(message.find("than a world can be"), std::string::npos) << message;
            else
                EXPECT_NE(message.find(c.message), std::string::npos) << message.substr(0, 200);
        }
    }
}

TEST_F(WorldTest, JobFilesThatAreLinksAreResolved) {
    TempDir outside;
    outside.write("a", "not the world's");
    // A link's target is relative to files/, so "a" is files/a and "../world.json" is the world
    // file beside the folder. The rows follow the order of the checks: where the link leads must
    // be inside files/, then it must be no other job's file, and only what passes both is refused
    // for being a link.
    struct Case {
        const char* link;  // files/link points here
        const char* message;
    } cases[] = {
        {"outside", "is not inside"},
        {"a", "jobs[1].file: job file"},  // the first job's file under a second name
        {"../world.json", "is not inside"},
        // A file of files/ that no job has: still opened through a link.
        {"b", "files/link: a link, not a file of the world's own"},
    };
    for (const auto& c : cases) {
        // Job 1 comes first and has claimed files/a by the time job 2 is read, so in the second
        // row it is jobs[1] that is named.
        write_world(R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["A"],
            "queues": [{"name": "Q", "jobs": [{"number": 1, "file": "files/a", "client": "A"},
                                              {"number": 2, "file": "files/link", "client": "A"}]}]}]})");
        dir.write("files/b", "a file of no job");
        // The link of the pass before has to go, since create_symlink fails when the name exists.
        // On the first pass there is none, and remove then simply returns false.
        std::filesystem::remove(dir.path() / "files/link");
        const std::string target = std::string(c.link) == "outside"
                                       ? (outside.path() / "a").string()
                                       : std::string(c.link);
        std::filesystem::create_symlink(target, dir.path() / "files/link");
        try {
            nwworld::load_world(dir.path());
            ADD_FAILURE() << "loaded a job file linked to " << target;
        } catch (const nwworld::WorldError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Checked after all rows: neither the refused load nor the rewriting between the passes has
    // reached the file outside.
    EXPECT_EQ(read_file((outside.path() / "a").string()), "not the world's");
}

TEST_F(WorldTest, MissingWorldNamesItsFile) {
    try {
        // The directory itself is missing, and the message still gives the full path of the file
        // that was looked for, not only the folder.
        nwworld::load_world(dir.path() / "nowhere");
        ADD_FAILURE();
    } catch (const nwworld::WorldError& e) {
        EXPECT_NE(std::string(e.what()).find("nowhere/world.json: cannot open"), std::string::npos)
            << e.what();
    }
}

// A string that is not UTF-8 cannot be JSON text: the save is refused by
// name, without the JSON library's words, and world.json stays as it was.
TEST_F(WorldTest, TextThatIsNotUtf8IsRefusedBeforeSaving) {
    // Each row is bad in its own way: \xe9 begins a sequence of three bytes and nothing follows,
    // \xff occurs nowhere in UTF-8, \xc3 is cut off after its first byte, and \xed\xa0\x80 is an
    // encoded surrogate. The text of "what" is also part of the message expected, so it has to
    // match the words of the refusal.
    struct Case {
        const char* what;
        std::function<void(nwworld::World&)> change;
    } cases[] = {
        {"a job's description",
         [&](nwworld::World& w) {
             fileserver::JobSpec job;
             job.number = 2;
             job.file = dir.path() / "files/a";
             job.client = "BOB";
             job.description = "caf\xe9";
             w.server("FS1")->add_job("PRINTQ_0", job);
         }},
        {"a user's name", [](nwworld::World& w) { w.server("FS1")->add_user("\xff"); }},
        {"a queue's name", [](nwworld::World& w) { w.server("FS1")->add_queue("Q\xc3", {}); }},
        {"a connection's user", [](nwworld::World& w) { w.connections[0].user = "\xed\xa0\x80"; }},
    };
    for (const auto& c : cases) {
        nwworld::World demo = nwworld::demo_world();
        // The demo world has no directory, and saving it would write nothing, so it is given one
        // first.
        demo.dir = dir.path();
        nwworld::save_world(demo);
        const std::string before = read_file(dir.path() / "world.json");
        // The change is made to a world loaded from disk, as it would be in use, and it goes
        // straight to the objects in memory. Nothing there objects to the bad bytes; the save is
        // where they are caught.
        nwworld::World w = nwworld::load_world(dir.path());
        c.change(w);
        try {
            nwworld::save_world(w);
            ADD_FAILURE() << c.what << " saved";
        } catch (const nwworld::WorldError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind((dir.path() / "world.json").string() + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(std::string(c.what) + " is not valid UTF-8"), std::string::npos)
                << message;
        }
        // The check of the text comes before any writing, so the file on disk is still the demo
        // world saved at the start of this pass.
        EXPECT_EQ(read_file(dir.path() / "world.json"), before) << c.what;
    }
    EXPECT_TRUE(nwworld::is_world_text("Grüße, 日本"));
    // In order: "/" spelled in two bytes and in three where one is due, the number 0x110000 just
    // past the last code point, a first byte with nothing after it, and a continuation byte with
    // no first byte. A check of bit patterns alone would let the first three through.
    for (const char* bad : {"\xc0\xaf", "\xe0\x80\xaf", "\xf4\x90\x80\x80", "\xc3", "a\x80"})
        EXPECT_FALSE(nwworld::is_world_text(bad)) << ::testing::PrintToString(std::string(bad));
}

// world.json is written by hand: each string is escaped as JSON text is.
TEST_F(WorldTest, SavedStringsAreEscapedAsJsonText) {
    struct Case {
        std::string description;
        std::string saved;
    } cases[] = {
        {"plain", R"("plain")"},
        {"\"quoted\" \\ back", R"("\"quoted\" \\ back")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {"Grüße 日本", R"("Grüße 日本")"},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        nwworld::World w = nwworld::demo_world();
        w.dir = dir.path();
        // The demo queue already has a job, so this one gets number 2 and stands at index 1. Its
        // file must be a real one in files/, because the world is saved and loaded again below.
        fileserver::JobSpec job;
        job.number = 2;
        job.file = dir.write("files/second", "x");
        job.client = "BOB";
        job.description = c.description;
        w.server("FS1")->add_job("PRINTQ_0", job);
        const std::string text = nwworld::world_json(w);
        // The comma and the space are part of what is looked for, so the string is known to end
        // where it should and not to run on.
        EXPECT_NE(text.find("\"description\": " + c.saved + ", "), std::string::npos) << text;
        nwworld::save_world(w);
        const nwworld::World again = nwworld::load_world(dir.path());
        // Completes the circle: whatever form the escapes take, reading them back must give the
        // original bytes.
        EXPECT_EQ(again.server("FS1")->queues().at(0).jobs.at(1).info.description, c.description);
    }
}

// A file replaced through its spare: the two files take turns under the
// two names (none is made once both exist), each text whole with no tail of
// a longer one, and a spare that is a link or has another name too is never
// written through.
TEST_F(WorldTest, AReplacementThroughTheSpareSwapsTwoFilesAndWritesThroughNoLink) {
    const std::filesystem::path file = dir.path() / "stations.json", spare = dir.path() / ".stations.json.spare";
    EXPECT_EQ(nwworld::spare_of(file), spare);
    // lstat looks at the name itself, so a link would show its own inode and not that of its
    // target. The inode tells which of the two files stands under a name, whatever its text.
    const auto inode = [](const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_ino;
    };
    // With no spare there yet, one is made, written and given the name, and nothing is left under
    // the spare's name. The second replacement has to make another, and the file it displaces
    // becomes the spare.
    nwworld::replace_through_spare(file, "first, a long text\n", nwworld::Durability::Written);
    EXPECT_FALSE(std::filesystem::exists(spare));  // the first spare took the name
    nwworld::replace_through_spare(file, "second\n", nwworld::Durability::Written);
    EXPECT_EQ(read_file(spare), "first, a long text\n");
    ino_t named = inode(file), spared = inode(spare);
    // The first text goes over "first, a long text" and is longer than it. The second goes over
    // "second\n", 7 bytes, with only 2 of its own; without a cut to the new length the file would
    // read "4\ncond\n".
    for (const char* text : {"third, longer than the second\n", "4\n"}) {
        nwworld::replace_through_spare(file, text, nwworld::Durability::Synced);
        EXPECT_EQ(read_file(file), text);
        // The file that was the spare now has the name, and the one that had the name is the
        // spare. The swap of the two variables at the end makes the next pass expect the opposite.
        EXPECT_EQ(inode(file), spared);
        EXPECT_EQ(inode(spare), named);
        std::swap(named, spared);
    }
    TempDir outside;
    const std::filesystem::path kept = outside.write("kept", "kept");
    // A link would carry the writing to its target. A second name is less obvious: the spare is
    // then a regular file, but it is the same file as kept, so writing over it in place would
    // change kept too.
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "a second name" : "a link");
        std::filesystem::remove(spare);
        if (hard)
            std::filesystem::create_hard_link(kept, spare);
        else
            std::filesystem::create_symlink(kept, spare);
        nwworld::replace_through_spare(file, "5\n", nwworld::Durability::Written);
        EXPECT_EQ(read_file(file), "5\n");
        EXPECT_EQ(read_file(kept), "kept");
        // A link must not take the name either. If it were merely exchanged with the file, world
        // data would from then on be read from the directory outside.
        EXPECT_FALSE(std::filesystem::is_symlink(file));
    }
}

// A world first saved whole has both spares, so that its first change
// writes world.json over the spare that is there and makes no file.
TEST_F(WorldTest, AWorldFirstSavedHasItsSparesForItsFirstChange) {
    nwworld::World w = nwworld::demo_world();
    w.dir = dir.path();
    nwworld::save_world(w);
    const std::filesystem::path file = dir.path() / "world.json";
    struct stat spare {};
    // The spare's inode is noted before the change, to recognise the file once it has moved to the
    // other name. ASSERT stops the test here, as without a spare the comparison below would be
    // meaningless.
    ASSERT_EQ(::lstat(nwworld::spare_of(file).c_str(), &spare), 0);
    EXPECT_TRUE(std::filesystem::exists(nwworld::spare_of(dir.path() / "stations.json")));
    nwworld::replace_through_spare(file, "{}\n", nwworld::Durability::Synced);
    struct stat named {};
    ASSERT_EQ(::lstat(file.c_str(), &named), 0);
    // The same inode under the new name shows that the existing spare was written over and no new
    // file made.
    EXPECT_EQ(named.st_ino, spare.st_ino);
    EXPECT_EQ(read_file(file), "{}\n");
}

// Under a file size limit a save fails with EFBIG as on a full disk: refused
// with a message, world.json as it was, no temporary file left.
TEST_F(WorldTest, ASaveBeyondTheFileSizeLimitIsRefusedLikeAFullDisk) {
    dir.write("world.json", "{}");
    // The limit and the ignored signal hold for a whole process, and an unprivileged process
    // cannot raise a hard limit again once it is lowered. A child takes both, and the tests that
    // follow are not affected.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Both the soft and the hard limit are 100 bytes, and the text to be written is 1000. With
        // SIGXFSZ ignored the write fails with EFBIG; by default the signal would end the child.
        const rlimit limit{100, 100};
        // The child reports by its exit code: 3 when the limit could not be set, 4 for a refusal
        // with other words, 5 when the write went through, and 0 for the message expected. _exit
        // leaves at once without running destructors, so the child does not clean up objects that
        // the parent still uses.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        try {
            nwworld::write_atomically(dir.path() / "world.json", std::string(1000, ' '));
        } catch (const nwworld::WorldError& e) {
            const std::string message = e.what();
            ::_exit(message.find("world.json: cannot write: File too large") != std::string::npos
                        ? 0
                        : 4);
        }
        ::_exit(5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only for a child that ended by itself, so a death by signal
    // stops the test here and is reported with the signal's number.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(dir.path() / "world.json"), "{}");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // Nothing but the old file is there: the part that had been written when the limit struck was
    // removed with its temporary file.
    EXPECT_EQ(names, std::vector<std::string>{"world.json"});
}

// A request that would change the world but is refused, served after a
// reload that released what an ended station held: the release is saved all
// the same, so that the world on disk no longer gives the job to that station.
TEST_F(WorldTest, AReleaseMadeByAReloadIsSavedEvenWhenTheRequestIsRefused) {
    const std::string queue = R"({"servers": [{"name": "FS1", "version": "3.11",
        "users": ["SUPERVISOR", "ALICE", "BOB"],
        "queues": [{"name": "PRINTQ_0", "servers": ["ALICE"], "jobs": [
          {"number": 1, "file": "files/a", "client": "BOB"JOB}]}]}],
      "connections": [{"server": "FS1", "user": "ALICE", "number": 5}]})";
    auto with_job = [&](const std::string& job_keys) {
        std::string json = queue;
        // "JOB" in capitals occurs once in the template, right after the keys of the job. An empty
        // replacement gives a free job; the other one adds a comma and the "in_service" key.
        json.replace(json.find("JOB"), 3, job_keys);
        return json;
    };
    write_world(with_job(""));
    nwworld::World world = nwworld::open_world(dir.path());
    nwworld::MachineFailures failures;
    // The keeper works on the world opened above and acts as the station of this test's own
    // process, which is not the one that the changed file names.
    nwworld::WorldKeeper keeper(world, nwworld::this_station(), failures);
    // Another program changes the world: job 1 is now in service by a station
    // of another boot of the machine, which has ended.
    std::filesystem::remove(dir.path() / "world.json");
    dir.write("world.json",
              with_job(R"(, "in_service": {"connection": 5, "station": "1:1:0ff-b00d"})"));
    // Attach to a queue that does not exist: a change, refused.
    const std::vector<uint8_t> attach = {0x00, 0x05, 111, 0x12, 0x34, 0x56, 0x78};
    // The first argument is the place in the world's list of connections, so 0 is ALICE at
    // connection 5. The request makes the keeper notice the changed file and reload it, and the
    // release belongs to that reload, not to the request that is then refused.
    const fileserver::Reply reply = keeper.request(0, 23, attach);
    EXPECT_NE(reply.completion, 0);
    const std::string saved = read_file(dir.path() / "world.json");
    EXPECT_EQ(saved.find("in_service"), std::string::npos) << saved;
    // Both files are checked, as a release missing from one of them would give the job back to the
    // ended station at the next load.
    const std::string stations = read_file(dir.path() / "stations.json");
    EXPECT_EQ(stations.find("in_service"), std::string::npos) << stations;
}

// Each change is written before it is answered; only what outlives the
// stations (the queues' jobs, the bindery) is synced: world.json, never
// stations.json, which no change of the bindery or a job's end touches.
TEST_F(WorldTest, OnlyWhatOutlivesTheStationsIsSynced) {
    // Stands in the world as an observer and notes each replacement in the order in which it
    // happens. The world keeps only a pointer, so the recorder must live longer; it is declared
    // first and therefore destroyed last.
    struct Recorder : nwworld::ReplacementRecorder {
        std::vector<std::string> steps;  // "world.json synced", "stations.json written"
        void replaced(const std::filesystem::path& file, const std::string&,
                      nwworld::Durability d) override {
            steps.push_back(file.filename().string() +
                            (d == nwworld::Durability::Synced ? " synced" : " written"));
        }
    } recorder;
    write_world(R"({"connections": [{"server": "FS1", "user": "ALICE", "number": 5},
                                    {"server": "FS1", "user": "SUPERVISOR", "number": 7}],
      "servers": [{"name": "FS1", "version": "3.11", "users": ["SUPERVISOR", "ALICE", "BOB"],
        "queues": [{"name": "PRINTQ_0", "id": 305419896, "servers": ["ALICE"],
          "jobs": [{"number": 1, "file": "files/a", "client": "BOB"}]}]}]})");
    // The text written above is laid out by hand. Saving it once in the usual form leaves no
    // difference in layout, so the steps noted below come from the requests alone.
    nwworld::change_world(dir.path(),
                          [](nwworld::World&) {});  // world.json in the servers' own form
    nwworld::World world = nwworld::open_world(dir.path());
    // Set after the opening, so that whatever was written while opening is not among the steps.
    world.replacements = &recorder;
    nwworld::MachineFailures failures;
    nwworld::WorldKeeper keeper(world, nwworld::this_station(), failures);
    const Bytes queue = be32(305419896);
    // The first four rows build on each other: ALICE attaches, takes job 1, finishes it and
    // detaches, and each request succeeds only after the one before. A finished job changes both
    // files, and world.json comes first, so what must survive a power cut is on disk before the
    // stations are updated.
    struct Case {
        const char* what;
        std::size_t connection;  // in the world's list: 0 is ALICE's 5, 1 SUPERVISOR's 7
        Bytes request;
        std::vector<std::string> steps;
    } cases[] = {
        {"attach", 0, ncp23(0x6F, queue), {"stations.json written"}},
        {"service", 0, ncp23(0x7C, cat({queue, le16(0xFFFF)})), {"stations.json written"}},
        {"finish", 0, ncp23(0x83, cat({queue, le32(1), le32(0)})),
         {"world.json synced", "stations.json written"}},
        {"detach", 0, ncp23(0x70, queue), {"stations.json written"}},
        {"Q_SERVERS", 1,
         ncp23(0x41, cat({be16(3), name("PRINTQ_0"), name("Q_SERVERS"), be16(1), name("BOB")})),
         {"world.json synced"}},
    };
    for (const Case& c : cases) {
        // Only the steps of the one request may be left to compare, so the list is emptied before
        // each.
        recorder.steps.clear();
        EXPECT_EQ(keeper.request(c.connection, 23, c.request).completion, 0) << c.what;
        // The full list is compared, so one write too many fails the row as surely as a missing
        // one.
        EXPECT_EQ(recorder.steps, c.steps) << c.what;
    }
    recorder.steps.clear();
    nwworld::change_world(dir.path(), [&](nwworld::World& w) {
        // change_world loads a world of its own, which knows nothing of the recorder set above. It
        // is set inside the change, before the saving that follows it.
        w.replacements = &recorder;
        w.server("FS1")->add_user("CAROL");
    });
    EXPECT_EQ(recorder.steps, std::vector<std::string>{"world.json synced"}) << "a tool's change";
}

TEST_F(WorldTest, LockIsHeldWhileItLives) {
    // A flock belongs to the opened file and not to the process, so a second open here competes
    // with the lock just as another program would. LOCK_NB makes it fail at once instead of
    // waiting for ever on a lock that this same thread holds.
    auto try_lock = [&] {
        int fd = ::open((dir.path() / "world.lock").c_str(), O_RDWR);
        bool got = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        // Closing the descriptor also gives back a lock just obtained, so a try leaves nothing
        // behind.
        if (fd >= 0) ::close(fd);
        return got;
    };
    {
        nwworld::WorldLock lock = nwworld::lock_world(dir.path());
        EXPECT_FALSE(try_lock());
        // The lock goes over to the new object. The old one stays in scope, empty, and must not
        // release anything; there has to be one owner at any time.
        nwworld::WorldLock moved = std::move(lock);
        EXPECT_FALSE(try_lock());
    }
    // At the end of the block both objects are gone and the lock is free. The try opens without
    // creating, so success also shows that the lock file is still there after the release.
    EXPECT_TRUE(try_lock());
}

}  // namespace
}  // namespace nwtest
