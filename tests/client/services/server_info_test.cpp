// Server information: the 128-byte record with its four swapped words, the
// single fields taken from it, and the version number formats are chosen by.
#include <gtest/gtest.h>

#include <cstring>

#include "client/nwclient.h"
#include "tests/support/scripted_requester.h"

namespace nwtest {
namespace {

// A record as the server sends it: every byte distinct, words high byte first.
Bytes serverRecord() {
    Bytes r(128);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(0x80 + i);
    // Writes the name and two zeros only. The pattern bytes behind them stay, so a copy that
    // stopped at the terminator would differ from the record.
    std::memcpy(r.data(), "FS1\0\0", 5);
    r[48] = 3;
    r[49] = 11;
    r[50] = 0x01, r[51] = 0xF4;  // 500 connections
    r[52] = 0x00, r[53] = 0x2A;  // 42 in use
    r[54] = 0x00, r[55] = 0x40;  // 64 volumes
    r[56] = 2, r[57] = 1, r[58] = 0;
    // Three single bytes, 56 to 58, come before this word, which is why it starts at an odd
    // offset.
    r[59] = 0x01, r[60] = 0x02;  // peak 258, at the odd offset
    return r;
}

// The query must be the three bytes 00 01 11: a length of 1, high byte first, and the subfunction.
TEST(ServerVersionInfo, SwapsTheFourWordsAndKeepsEveryOtherByte) {
    ScriptedRequester req(Route::Shell);
    req.version_record = serverRecord();
    ServerVersionInfo info;
    ASSERT_EQ(NWGETFILESERVERVERSIONINFO(1, toFarPointer(&info)), CC_SUCCESS);
    ASSERT_EQ(req.requests.size(), 1u);
    EXPECT_EQ(req.requests[0].function, 0x17);
    EXPECT_EQ(req.requests[0].bytes, (Bytes{0x00, 0x01, 0x11}));

    Bytes expected = serverRecord();
    // Swapping the same four pairs in the sent record gives the expected one: 01 F4 becomes F4 01,
    // which reads as 500 on a low-byte-first machine. Comparing all 128 bytes also catches a swap
    // in the wrong place.
    for (size_t at : {50, 52, 54, 59}) std::swap(expected[at], expected[at + 1]);
    EXPECT_EQ(bytes_of(info), expected);
    EXPECT_EQ(info.maxConnections, 500);
    EXPECT_EQ(info.connectionsInUse, 42);
    EXPECT_EQ(info.maxVolumes, 64);
    EXPECT_EQ(info.peakConnections, 258);
}

// The record starts as 0xAA, so the zeros can only come from the call. A caller cannot rely on its
// old contents after a failure.
TEST(ServerVersionInfo, LeavesAZeroRecordAfterAFailure) {
    ScriptedRequester req(Route::Shell);
    req.version_completion = 0x96;
    ServerVersionInfo info;
    std::memset(&info, 0xAA, sizeof info);
    EXPECT_EQ(NWGETFILESERVERVERSIONINFO(1, toFarPointer(&info)), 0x8996);
    EXPECT_EQ(bytes_of(info), Bytes(128, 0));
}

TEST(ServerInformation, CopiesEachWantedFieldInNativeOrder) {
    ScriptedRequester req(Route::Shell);
    req.version_record = serverRecord();
    uint8_t name[48];
    // tts starts nonzero because its expected value is 0; otherwise a field that was never written
    // would pass.
    uint8_t major = 0, minor = 0, revision = 0, sft = 0, tts = 0xEE;
    uint16_t maxConns = 0, peak = 0, inUse = 0, volumes = 0;
    ASSERT_EQ(NWGETFILESERVERINFORMATION(1, toFarPointer(name), toFarPointer(&major),
                                         toFarPointer(&minor), toFarPointer(&revision),
                                         toFarPointer(&maxConns), toFarPointer(&peak),
                                         toFarPointer(&inUse), toFarPointer(&volumes),
                                         toFarPointer(&sft), toFarPointer(&tts)),
              CC_SUCCESS);
    const Bytes record = serverRecord();
    // All 48 bytes are copied, including those after the name's terminator.
    EXPECT_EQ(bytes_of(name), Bytes(record.begin(), record.begin() + 48));
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 11);
    EXPECT_EQ(revision, 2);
    EXPECT_EQ(sft, 1);
    EXPECT_EQ(tts, 0);
    EXPECT_EQ(maxConns, 500);
    EXPECT_EQ(peak, 258);
    EXPECT_EQ(inUse, 42);
    EXPECT_EQ(volumes, 64);
}

// With every output null the request still goes out and its error is returned, so such a call can
// serve to test the connection.
TEST(ServerInformation, AsksEvenWhenNothingIsWantedAndWritesNothingOnFailure) {
    ScriptedRequester req(Route::Shell);
    req.version_completion = 0x96;
    EXPECT_EQ(NWGETFILESERVERINFORMATION(1, FAR_NULL, FAR_NULL, FAR_NULL, FAR_NULL, FAR_NULL,
                                         FAR_NULL, FAR_NULL, FAR_NULL, FAR_NULL, FAR_NULL),
              0x8996);
    // Checked before the second call, which sends a request of its own.
    EXPECT_EQ(req.requests.size(), 1u);

    uint8_t major = 0xEE;
    uint16_t peak = 0xEEEE;
    EXPECT_EQ(NWGETFILESERVERINFORMATION(1, FAR_NULL, toFarPointer(&major), FAR_NULL, FAR_NULL,
                                         FAR_NULL, toFarPointer(&peak), FAR_NULL, FAR_NULL,
                                         FAR_NULL, FAR_NULL),
              0x8996);
    // Unlike the full record, which is zeroed on failure, the single fields keep what the caller
    // had in them.
    EXPECT_EQ(major, 0xEE);
    EXPECT_EQ(peak, 0xEEEE);
}

TEST(ServerVersion, IsMajorTimesThousandPlusMinorTimesTenOnBothRequesters) {
    struct Case {
        uint8_t major, minor;
        uint16_t version;
    };
    const Case cases[] = {{3, 11, 3110}, {4, 0, 4000},  {3, 10, 3100},
                          {2, 15, 2150}, {1, 99, 1990}, {70, 0, 4464}};  // 70000 wraps in 16 bits
    for (Route route : {Route::Shell, Route::Vlm}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.version);
            ScriptedRequester req(route);
            req.major_version = c.major;
            req.minor_version = c.minor;
            uint16_t version = 0;
            ASSERT_EQ(NWGETFILESERVERVERSION(route == Route::Shell ? 1 : 9, toFarPointer(&version)),
                      CC_SUCCESS);
            EXPECT_EQ(version, c.version);
        }
    }
}

// Handle 0 must be passed on in CX as it is, not treated as a missing connection. The call is
// module 0x10, function 7, with the item in the high byte of BX, and no NCP request is made at
// all.
TEST(ServerVersion, AsksTheVlmRequesterForItemEightOfTheHandle) {
    ScriptedRequester req(Route::Vlm);
    uint16_t version = 0;
    ASSERT_EQ(NWGETFILESERVERVERSION(0, toFarPointer(&version)), CC_SUCCESS);
    const auto calls = req.calls_of(Call::Kind::FarCall);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].words[1], 0x10);
    EXPECT_EQ(calls[0].words[2], 0x07);
    EXPECT_EQ(calls[0].in.bx >> 8, 8);
    EXPECT_EQ(calls[0].in.cx, 0);
    EXPECT_TRUE(req.requests.empty());
}

// Both routes report the failure as 0x8996, although the shell gets it from an NCP completion and
// the VLM requester from its information call.
TEST(ServerVersion, LeavesTheVersionAloneOnFailure) {
    for (Route route : {Route::Shell, Route::Vlm}) {
        ScriptedRequester req(route);
        req.version_completion = 0x96;
        uint16_t version = 0xBEEF;
        EXPECT_EQ(NWGETFILESERVERVERSION(route == Route::Shell ? 1 : 9, toFarPointer(&version)),
                  0x8996);
        EXPECT_EQ(version, 0xBEEF);
    }
}

}  // namespace
}  // namespace nwtest
