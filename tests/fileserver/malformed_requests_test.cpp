// Short, long and random requests are refused with a completion code, never
// answered with data they do not hold (run under the sanitizer build too).
#include <gtest/gtest.h>

#include <random>

#include "tests/support/fileserver_fixture.h"

namespace nwtest {
namespace {

// Feeds the server requests that are cut short, stretched, unknown or random, and checks their
// completion codes and that refused replies hold no data. good_requests() supplies valid requests
// to two of the tests: one damages their lengths step by step, the other overwrites random bytes
// in them. The constructor's job 1 gives the requests that name a job something to find.
class MalformedRequestsTest : public ServerTest {
protected:
    MalformedRequestsTest() { add_job(1, "0123456789"); }
};

// Well-formed requests, one per subfunction and function; every shorter or
// longer form of each must be refused.
std::vector<std::pair<uint8_t, Bytes>> good_requests(uint32_t queue) {
    Bytes q = be32(queue);
    return {
        {23, ncp23(0x11, {})},
        {23, ncp23(0x16, {5})},
        {23, ncp23(0x1C, le32(5))},
        {23, ncp23(0x35, cat({be16(1), name("ALICE")}))},
        {23,
         ncp23(0x41, cat({be16(3), name("PRINTQ_0"), name("Q_SERVERS"), be16(1), name("BOB")}))},
        {23,
         ncp23(0x42, cat({be16(3), name("PRINTQ_0"), name("Q_SERVERS"), be16(1), name("BOB")}))},
        {23, ncp23(0x6F, q)},
        {23, ncp23(0x70, q)},
        {23, ncp23(0x6B, q)},
        {23, ncp23(0x81, cat({q, le32(0)}))},
        {23, ncp23(0x6C, cat({q, be16(1)}))},
        {23, ncp23(0x7A, cat({q, le32(1)}))},
        {23, ncp23(0x78, cat({q, be16(1)}))},
        {23, ncp23(0x87, cat({q, le32(1)}))},
        {23, ncp23(0x73, cat({q, be16(1)}))},
        {23, ncp23(0x84, cat({q, le32(1)}))},
        {23, ncp23(0x83, cat({q, le32(1), le32(0)}))},
        {23, ncp23(0x71, cat({q, be16(0xFFFF)}))},
        {23, ncp23(0x7C, cat({q, le16(0xFFFF)}))},
    };
}

TEST_F(MalformedRequestsTest, EveryShorterOrLongerFormIsRefused) {
    for (const auto& [function, good] : good_requests(queue)) {
        // Cut off: the length field then claims more than there is.
        for (std::size_t n = 0; n < good.size(); ++n) {
            Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(n));
            fileserver::Reply r = server.handle(kSupervisorConn, function, cut);
            EXPECT_EQ(r.completion, 0xFF) << ::testing::PrintToString(cut);
            EXPECT_TRUE(r.data.empty());
        }
        // Shorter or longer parameters behind a matching length field.
        for (int delta : {-1, 1}) {
            Bytes body(good.begin() + 2, good.end());
            if (delta < 0 && body.size() == 1) continue;  // 23/17 has no parameters to drop
            delta < 0 ? body.pop_back() : body.push_back(0);
            // The length field is rebuilt to match, so only the parameters have the wrong size.
            // Dropping a byte from the 5-byte body of 0x6F gives a length of 00 04 and a 3-byte
            // queue ID.
            Bytes request = cat({be16(uint16_t(body.size())), body});
            fileserver::Reply r = server.handle(kSupervisorConn, function, request);
            EXPECT_NE(r.completion, 0) << ::testing::PrintToString(request);
            EXPECT_TRUE(r.data.empty()) << ::testing::PrintToString(request);
        }
    }
    for (uint8_t function : {uint8_t(66), uint8_t(72)}) {
        // Function 66 takes 7 bytes and 72 takes 13, so the sizes tried are 0, 6 and 8, then 0, 12
        // and 14.
        Bytes good = function == 66 ? Bytes(7, 0) : Bytes(13, 0);
        for (std::size_t n : {std::size_t(0), good.size() - 1, good.size() + 1}) {
            fileserver::Reply r = server.handle(kAliceConn, function, Bytes(n, 0));
            EXPECT_EQ(r.completion, 0xFF) << int(function) << " with " << n << " bytes";
        }
    }
}

TEST_F(MalformedRequestsTest, UnknownFunctionsAndSubfunctions) {
    // The bytes 00 01 11 would be well formed for function 23, so the refusal has to come from the
    // function number. 22, 24, 65 and 73 sit right beside known ones.
    for (uint8_t function :
         {uint8_t(0), uint8_t(22), uint8_t(24), uint8_t(65), uint8_t(73), uint8_t(255)})
        EXPECT_EQ(server.handle(kAliceConn, function, Bytes{0x00, 0x01, 0x11}).completion, 0xFB);
    for (uint8_t sub : {uint8_t(0x00), uint8_t(0x12), uint8_t(0x36), uint8_t(0x6A), uint8_t(0x74),
                        uint8_t(0x79), uint8_t(0x7B), uint8_t(0x88), uint8_t(0xFF)})
        EXPECT_EQ(send23(kAliceConn, sub, be32(queue)).completion, 0xFB) << int(sub);
}

// Random requests, and random changes to good ones, never crash the server,
// and a refusal never carries reply data.
TEST_F(MalformedRequestsTest, RandomBytes) {
    // The seed is fixed, so each run makes the same requests. One server takes all the rounds, so
    // what earlier requests did to it carries over.
    std::mt19937 random(20240611);
    auto goods = good_requests(queue);
    for (int round = 0; round < 30000; ++round) {
        uint8_t function;
        Bytes request;
        if (round % 2 == 0) {
            const auto& [f, good] = goods[random() % goods.size()];
            function = f;
            request = good;
            // k starts at 0, 1 or 2 and counts down to 0, which makes one to three overwrites. A
            // request may come out unchanged, so an accepted one is no failure.
            for (int k = int(random() % 3); k >= 0; --k)
                request[random() % request.size()] = uint8_t(random());
            // This must stay after the overwrites: it can leave the request empty, and the modulo
            // by its size would then divide by zero.
            if (random() % 4 == 0) request.resize(random() % (request.size() + 1));
        } else {
            const uint8_t functions[] = {23, 66, 72, uint8_t(random())};
            function = functions[random() % 4];
            request.resize(random() % 40);
            for (auto& b : request) b = uint8_t(random());
            // About half of these requests get a true length, so that they pass the length check
            // and reach the subfunction. A 39-byte request gets 00 25, which is 37.
            if (function == 23 && request.size() >= 2 && random() % 2 == 0) {
                request[0] = uint8_t((request.size() - 2) >> 8);
                request[1] = uint8_t(request.size() - 2);
            }
        }
        uint16_t conn = uint16_t(1 + random() % 9);
        fileserver::Reply r = server.handle(conn, function, request);
        if (r.completion != 0) {
            EXPECT_TRUE(r.data.empty()) << ::testing::PrintToString(request);
        }
    }
}

}  // namespace
}  // namespace nwtest
