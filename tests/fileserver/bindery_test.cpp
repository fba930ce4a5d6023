// Get object ID (23/0x35) and add/delete set member (23/0x41, 23/0x42).
#include <gtest/gtest.h>

#include "tests/support/fileserver_fixture.h"

namespace nwtest {
namespace {

// Sends bindery requests to the test server and checks each reply's completion code and data. The
// lookup tests compare the returned ID, type and name, while the set tests also read the queue's
// server list back, so a refusal that still changed the list would show. Requests go through
// send23 except in the last test, which hands raw bytes to the server's handler. Googletest builds
// a new fixture for each test, so membership changes last only within one test.
class BinderyTest : public ServerTest {};

TEST_F(BinderyTest, GetObjectIdAnswersIdTypeAndNameHighByteFirst) {
    fileserver::Reply r = send23(kAliceConn, 0x35, cat({be16(1), name("ALICE")}));
    EXPECT_EQ(r.completion, 0);
    // The whole reply is compared: 4 bytes of ID, 2 of type and 48 of padded name, 54 in all, so a
    // missing or extra byte fails too.
    EXPECT_EQ(r.data, cat({be32(alice), be16(1), padded("ALICE", 48)}));

    r = send23(kAliceConn, 0x35, cat({be16(3), name("PRINTQ_0")}));
    EXPECT_EQ(r.completion, 0);
    EXPECT_EQ(r.data, cat({be32(queue), be16(3), padded("PRINTQ_0", 48)}));

    r = send23(kAliceConn, 0x35, cat({be16(1), name("SUPERVISOR")}));
    // Compares just the four ID bytes. The value 1 sent low byte first would arrive as 1, 0, 0, 0
    // and fail here.
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 4), (Bytes{0, 0, 0, 1}));
}

// An empty name is simply not found (0xFC), while a wildcard is refused as such (0xF0) even where
// it would match ALICE. The reply's name field is 48 bytes wide, yet a name of 48 characters is
// already too long (0xEF).
TEST_F(BinderyTest, GetObjectIdRefusals) {
    struct Case {
        uint16_t type;
        std::string name;
        uint8_t completion;
    } cases[] = {
        {1, "alice", 0xFC},  // letter case counts
        {3, "ALICE", 0xFC},  // exact type
        {1, "ALIC", 0xFC},   // exact name
        {1, "", 0xFC},      {1, "AL*", 0xF0},
        {1, "AL?CE", 0xF0}, {1, std::string(48, 'A'), 0xEF},  // longer than a bindery name
    };
    for (const auto& c : cases) {
        fileserver::Reply r = send23(kAliceConn, 0x35, cat({be16(c.type), name(c.name)}));
        EXPECT_EQ(r.completion, c.completion) << c.name << " type " << c.type;
        EXPECT_TRUE(r.data.empty()) << c.name;
    }
}

// The cases share one server and depend on their order. The list starts as ALICE, becomes ALICE
// and BOB, then BOB alone; every later case is refused and must leave BOB. A case inserted among
// the first four changes what the following ones should expect.
TEST_F(BinderyTest, SetMembershipChangesQServersOnlyForSupervisor) {
    struct Case {
        const char* what;
        uint16_t conn;
        uint8_t sub;
        std::string object;
        // Part of the object's key: PRINTQ_0 is found as type 3, but asking for it as type 1 gives
        // 0xFC.
        uint16_t type;
        std::string property;
        std::string member;
        uint16_t member_type;
        // Tells which check refused: 0xFC for an unknown object or member, 0xFB for an unknown
        // property, 0xEB for a property that is not a set.
        uint8_t completion;
        // PRINTQ_0's full list after the request, in order, even when the request names another
        // object.
        std::vector<std::string> members_after;
    } cases[] = {
        {"add", kSupervisorConn, 0x41, "PRINTQ_0", 3, "Q_SERVERS", "BOB", 1, 0, {"ALICE", "BOB"}},
        {"add again",
         kSupervisorConn,
         0x41,
         "PRINTQ_0",
         3,
         "Q_SERVERS",
         "BOB",
         1,
         0xE9,
         {"ALICE", "BOB"}},
        {"delete", kSupervisorConn, 0x42, "PRINTQ_0", 3, "Q_SERVERS", "ALICE", 1, 0, {"BOB"}},
        {"delete again",
         kSupervisorConn,
         0x42,
         "PRINTQ_0",
         3,
         "Q_SERVERS",
         "ALICE",
         1,
         0xEA,
         {"BOB"}},
        {"not supervisor", kAliceConn, 0x41, "PRINTQ_0", 3, "Q_SERVERS", "ALICE", 1, 0xF8, {"BOB"}},
        {"not supervisor, delete",
         kBobConn,
         0x42,
         "PRINTQ_0",
         3,
         "Q_SERVERS",
         "BOB",
         1,
         0xF8,
         {"BOB"}},
        {"no such queue",
         kSupervisorConn,
         0x41,
         "PRINTQ_1",
         3,
         "Q_SERVERS",
         "ALICE",
         1,
         0xFC,
         {"BOB"}},
        {"queue asked as user",
         kSupervisorConn,
         0x41,
         "PRINTQ_0",
         1,
         "Q_SERVERS",
         "ALICE",
         1,
         0xFC,
         {"BOB"}},
        {"lower-case property",
         kSupervisorConn,
         0x41,
         "PRINTQ_0",
         3,
         "q_servers",
         "ALICE",
         1,
         0xFB,
         {"BOB"}},
        {"no such property",
         kSupervisorConn,
         0x41,
         "PRINTQ_0",
         3,
         "Q_USERS",
         "ALICE",
         1,
         0xFB,
         {"BOB"}},
        {"item property",
         kSupervisorConn,
         0x41,
         "PRINTQ_0",
         3,
         "Q_DIRECTORY",
         "ALICE",
         1,
         0xEB,
         {"BOB"}},
        {"user has no Q_SERVERS",
         kSupervisorConn,
         0x41,
         "ALICE",
         1,
         "Q_SERVERS",
         "BOB",
         1,
         0xFB,
         {"BOB"}},
        {"no such member",
         kSupervisorConn,
         0x41,
         "PRINTQ_0",
         3,
         "Q_SERVERS",
         "CAROL",
         1,
         0xFC,
         {"BOB"}},
        {"member of wrong type",
         kSupervisorConn,
         0x41,
         "PRINTQ_0",
         3,
         "Q_SERVERS",
         "ALICE",
         3,
         0xFC,
         {"BOB"}},
        {"wildcard member",
         kSupervisorConn,
         0x41,
         "PRINTQ_0",
         3,
         "Q_SERVERS",
         "A*",
         1,
         0xF0,
         {"BOB"}},
        {"wildcard object",
         kSupervisorConn,
         0x42,
         "PRINTQ_?",
         3,
         "Q_SERVERS",
         "BOB",
         1,
         0xF0,
         {"BOB"}},
    };
    for (const auto& c : cases) {
        // Add and delete share one request layout; only the subfunction byte differs.
        fileserver::Reply r = send23(c.conn, c.sub,
                                     cat({be16(c.type), name(c.object), name(c.property),
                                          be16(c.member_type), name(c.member)}));
        EXPECT_EQ(r.completion, c.completion) << c.what;
        EXPECT_TRUE(r.data.empty()) << c.what;
        EXPECT_EQ(server.queues().at(0).q_servers, c.members_after) << c.what;
    }
}

// The 8 beside the three name lengths is the subfunction byte, two 2-byte types and three length
// bytes. The leading length word does not count itself: 0x1C is 28, and the request has 30 bytes.
TEST_F(BinderyTest, AddToSetTakesTheLibrarysExactRequest) {
    // The request exactly as the library lays it out for PRINTQ_0, Q_SERVERS, BOB:
    // length 8 + 9 + 3 + 8.
    Bytes request = {0x00, 0x1C, 0x41, 0x00, 0x03, 0x08, 'P',  'R', 'I', 'N',
                     'T',  'Q',  '_',  '0',  0x09, 'Q',  '_',  'S', 'E', 'R',
                     'V',  'E',  'R',  'S',  0x00, 0x01, 0x03, 'B', 'O', 'B'};
    EXPECT_EQ(server.handle(kSupervisorConn, 23, request).completion, 0);
    EXPECT_EQ(server.queues().at(0).q_servers, (std::vector<std::string>{"ALICE", "BOB"}));
}

}  // namespace
}  // namespace nwtest
