// Server information (23/17) and connection information (23/22, 23/28).
#include <gtest/gtest.h>

#include <cstring>

#include "client/nwclient.h"
#include "tests/support/fileserver_fixture.h"

namespace nwtest {
namespace {

// Sends raw function 23 requests to an in-process server and compares the replies byte for byte
// with records built by hand. The fixture brings the server and the connections for Alice and Bob,
// while the queue format test builds its own server for each version. Layouts, connection number
// widths and completion codes are thus fixed from the outside.
class ServerInformationTest : public ServerTest {};

TEST_F(ServerInformationTest, VersionRecordIs128BytesWithWordsHighByteFirst) {
    fileserver::Reply r = server.handle(kAliceConn, 23, Bytes{0x00, 0x01, 0x11});
    ASSERT_EQ(r.completion, 0);
    // The parts add up to the full record: 48 + 2 + 2 + 2 + 2 + 3 + 2 + 7 + 60 = 128 bytes.
    Bytes expected = cat({padded("FS1", 48),
                          {3, 11},       // major, minor
                          {0x00, 0xFA},  // max connections 250
                          {0x00, 0x04},  // connections in use
                          {0x00, 0x20},  // max volumes 32
                          {0, 2, 1},     // revision, SFT level, TTS level
                          {0x00, 0x04},  // peak connections
                          {1, 1, 1, 0, 1, 1, 1},
                          Bytes(60, 0)});
    EXPECT_EQ(r.data, expected);

    // The client's record finds the fields where it expects them.
    ServerVersionInfo info;
    // Must stop the test on a mismatch, since the memcpy below reads sizeof info bytes from the
    // reply.
    ASSERT_EQ(r.data.size(), sizeof info);
    std::memcpy(&info, r.data.data(), sizeof info);
    EXPECT_EQ(info.majorVersion, 3);
    EXPECT_EQ(info.minorVersion, 11);
    // The bytes 00 FA read as a low-byte-first word give 0xFA00, not 250, so users of the struct
    // have to swap.
    EXPECT_EQ(info.maxConnections, 0xFA00);  // high byte first on the wire
    EXPECT_EQ(info.peakConnections, 0x0400);
}

TEST_F(ServerInformationTest, ConnectionInformationInBothForms) {
    Bytes alice_record =
        cat({be32(alice), be16(1), padded("ALICE", 48), {95, 6, 15, 9, 30, 0, 4}, {0}});
    // The older form carries the connection number in one byte, the newer in four, low byte first.
    // Bob asks about Alice, so the answer must follow the number in the request and not the asker.
    fileserver::Reply older = server.handle(kBobConn, 23, Bytes{0x00, 0x02, 0x16, kAliceConn});
    EXPECT_EQ(older.completion, 0);
    EXPECT_EQ(older.data, alice_record);
    fileserver::Reply newer =
        server.handle(kBobConn, 23, Bytes{0x00, 0x05, 0x1C, kAliceConn, 0, 0, 0});
    EXPECT_EQ(newer.completion, 0);
    EXPECT_EQ(newer.data, alice_record);
}

TEST_F(ServerInformationTest, ConnectionInformationOfOtherNumbers) {
    // 300 is 0x012C, sent as 2C 01. Its low byte is 44, so the empty record expected for 44 also
    // shows that the number is not cut to one byte.
    server.login(300, "BOB", fileserver::LoginTime{96, 1, 2, 3, 4, 5, 2});
    struct Case {
        Bytes request;
        uint8_t completion;
        Bytes data;
    } cases[] = {
        {{0x00, 0x05, 0x1C, 0x2C, 0x01, 0, 0},
         0,
         cat({be32(bob), be16(1), padded("BOB", 48), {96, 1, 2, 3, 4, 5, 2}, {0}})},
        {{0x00, 0x02, 0x16, 44}, 0, Bytes(62, 0)},  // nobody at 44
        {{0x00, 0x02, 0x16, 0}, 0xFD, {}},
        {{0x00, 0x05, 0x1C, 0, 0, 0, 0}, 0xFD, {}},
        {{0x00, 0x05, 0x1C, 0, 0, 1, 0}, 0xFD, {}},  // beyond 16 bits
        {{0x00, 0x05, 0x1C, 5, 0, 0}, 0xFF, {}},     // short
    };
    for (const auto& c : cases) {
        fileserver::Reply r = server.handle(kAliceConn, 23, c.request);
        EXPECT_EQ(r.completion, c.completion) << ::testing::PrintToString(c.request);
        EXPECT_EQ(r.data, c.data) << ::testing::PrintToString(c.request);
    }
}

// Servers from 2.0 to 3.10 know only the older queue requests; the others both.
TEST(QueueFormatsByVersion, NewerSubfunctionsAnsweredByVersion) {
    // The pairs 3.10/3.11 and 1.99/2.0 sit on both sides of the version limits.
    struct Case {
        uint8_t major, minor;
        bool newer;
    } cases[] = {{3, 11, true}, {4, 0, true}, {3, 10, false}, {2, 15, false},
                 {2, 0, false}, {1, 0, true}, {1, 99, true}};
    for (const auto& c : cases) {
        fileserver::FileServer s("FS1", c.major, c.minor);
        s.add_user("SUPERVISOR");
        uint32_t q = s.add_queue("Q", {});
        // Newer list and older list of an existing, empty queue.
        fileserver::Reply newer = s.handle(1, 23, ncp23(0x81, cat({be32(q), le32(0)})));
        fileserver::Reply older = s.handle(1, 23, ncp23(0x6B, be32(q)));
        // 0xFB is the answer to a subfunction that the server's version does not know.
        EXPECT_EQ(newer.completion, c.newer ? 0 : 0xFB) << int(c.major) << "." << int(c.minor);
        EXPECT_EQ(older.completion, 0) << int(c.major) << "." << int(c.minor);
        EXPECT_EQ(s.handle(1, 23, ncp23(0x7B, be32(q))).completion, 0xFB);  // not served anywhere
    }
}

}  // namespace
}  // namespace nwtest
