// Connection information: the workstation's connection number from the
// shell's table or the VLM requester, the VLM information items, and who is
// logged in at a connection number in both request formats.
#include <gtest/gtest.h>

#include <cstring>

#include "client/nwclient.h"
#include "tests/support/scripted_requester.h"

namespace nwtest {
namespace {

// Both possible sources are filled with different numbers, so the result tells which one was read:
// 300 from the word or 5 from the single byte.
TEST(ConnectionNumber, ShellTableGivesTheWordFrom3110AndTheByteBelow) {
    struct Case {
        uint8_t major, minor;
        uint16_t expected;
    };
    // Version 2.15 shows that the major number counts before the minor. Version 1.0 takes the byte
    // here, although the connection information request further down treats 1.0 like a newer
    // server.
    const Case cases[] = {{3, 11, 300}, {4, 0, 300}, {3, 10, 5}, {2, 15, 5}, {1, 0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.major * 100 + c.minor);
        ScriptedRequester req(Route::Shell);
        req.major_version = c.major;
        req.minor_version = c.minor;
        // Entries are 32 bytes long and handles start at 1, so handle 2 owns the entry at offset
        // 32. Byte 23 holds the short number, and bytes 27 and 28 hold the word, low byte first:
        // 0x2C, 0x01 is 0x012C, or 300.
        uint8_t* slot2 = req.conn_table.data() + 32;
        slot2[0] = 0xFF;
        slot2[23] = 5;
        slot2[27] = 0x2C;
        slot2[28] = 0x01;
        uint16_t number = 0;
        ASSERT_EQ(NWGETCONNECTIONNUMBER(2, toFarPointer(&number)), CC_SUCCESS);
        EXPECT_EQ(number, c.expected);
        // The version query is the sole traffic; the number itself comes from the local table.
        EXPECT_EQ(req.events, (std::vector<std::string>{"version"}));
    }
}

TEST(ConnectionNumber, ShellSlotMustBeMarkedFFAndTheTableCallMustSucceed) {
    ScriptedRequester req(Route::Shell);
    req.conn_table[0] = 0x80;  // in use for the in-use test, not for this call
    uint16_t number = 0xBEEF;
    EXPECT_EQ(NWGETCONNECTIONNUMBER(1, toFarPointer(&number)), 0x89FF);
    // The mark is tested before the server is asked for its version, so an unmarked entry causes
    // no request.
    EXPECT_TRUE(req.requests.empty());
    EXPECT_EQ(number, 0xBEEF);

    req.conn_table[0] = 0xFF;
    // The low byte of the table call's error is kept and the high byte is replaced by 0x89, so
    // 0x0305 comes back as 0x8905.
    req.conn_table_error = 0x0305;
    EXPECT_EQ(NWGETCONNECTIONNUMBER(1, toFarPointer(&number)), 0x8905);
    // A failure whose low byte is 0 is a failure too: no table is read.
    req.conn_table_error = 0x0100;
    EXPECT_EQ(NWGETCONNECTIONNUMBER(1, toFarPointer(&number)), 0x8900);
    EXPECT_TRUE(req.requests.empty());
    EXPECT_EQ(number, 0xBEEF);
    // The table must work again here, or the call would end before it reaches the version query
    // that is to fail next.
    req.conn_table_error = 0;

    req.version_completion = 0x96;
    EXPECT_EQ(NWGETCONNECTIONNUMBER(1, toFarPointer(&number)), 0x8996);
    EXPECT_EQ(number, 0xBEEF);
}

// Handles outside 1 to 8 belong to the VLM requester, and that includes 0 and 0xFFFF.
TEST(ConnectionNumber, VlmHandlesAskForItemThirteen) {
    for (uint16_t handle : {0, 9, 0xFFFF}) {
        ScriptedRequester req(Route::Vlm);
        req.vlm_info_dx = 300;
        uint16_t number = 0;
        ASSERT_EQ(NWGETCONNECTIONNUMBER(handle, toFarPointer(&number)), CC_SUCCESS);
        EXPECT_EQ(number, 300);
        const auto calls = req.calls_of(Call::Kind::FarCall);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].words[1], 0x10);
        EXPECT_EQ(calls[0].words[2], 0x07);
        // The item number travels in the high byte of BX and the handle in CX; the answer comes
        // back in DX.
        EXPECT_EQ(calls[0].in.bx >> 8, CONN_INFO_CONN_NUMBER);
        EXPECT_EQ(calls[0].in.cx, handle);
    }
}

TEST(ConnInfo, RefusesShellIDsAndUnknownTypesWithoutARequest) {
    ScriptedRequester req(Route::Vlm);
    uint16_t out = 0xBEEF;
    // Handles 1 to 8 are refused before the type is looked at: type 0, which is invalid as well,
    // still gets the connection error and not CC_BAD_PARAMETER.
    for (uint16_t handle = 1; handle <= 8; ++handle)
        for (uint16_t type : {1, 8, 13, 0x8000, 0})
            EXPECT_EQ(NWGETCONNINFO(handle, type, toFarPointer(&out)), CC_NOT_VLM_CONNECTION);
    // These values sit in the gaps and just past the ends of the accepted ranges, 0x8003 for
    // instance being one above the last buffer type.
    for (uint16_t type : {0, 2, 5, 6, 7, 10, 11, 12, 14, 16, 0x7FFF, 0x8003, 0xFFFF})
        EXPECT_EQ(NWGETCONNINFO(9, type, toFarPointer(&out)), CC_BAD_PARAMETER) << type;
    EXPECT_TRUE(req.machine.calls.empty());
    EXPECT_EQ(out, 0xBEEF);
}

TEST(ConnInfo, EachAcceptedTypeMakesItsCallAndWritesItsResult) {
    struct Case {
        uint16_t type;
        uint16_t function;
        uint16_t bxIn;
        uint16_t expected;
    };
    // DX is scripted as 0xABCD. Types 3 and 4 keep its low byte, 0x00CD, and the other plain items
    // return the whole word. Type 8 returns 3110, so it is not a copy of DX. Type 0x8000 returns
    // the low byte of BX, 0x34 out of 0x1234.
    const Case cases[] = {
        {1, 0x07, 0x0100, 0xABCD},  {3, 0x07, 0x0300, 0x00CD},      {4, 0x07, 0x0400, 0x00CD},
        {8, 0x07, 0x0800, 3110},    {9, 0x07, 0x0900, 0xABCD},      {13, 0x07, 0x0D00, 0xABCD},
        {15, 0x07, 0x0F00, 0xABCD}, {0x8000, 0x10, 0x0000, 0x0034},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ScriptedRequester req(Route::Vlm);
        req.vlm_info_dx = 0xABCD;
        req.vlm_info_bx = 0x1234;
        uint16_t out = 0;
        ASSERT_EQ(NWGETCONNINFO(0x0123, c.type, toFarPointer(&out)), CC_SUCCESS);
        EXPECT_EQ(out, c.expected);
        const auto calls = req.calls_of(Call::Kind::FarCall);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].words[0], 0);
        EXPECT_EQ(calls[0].words[1], 0x10);
        EXPECT_EQ(calls[0].words[2], c.function);
        // For the plain items BX is the type shifted up by eight bits, so 15 goes in as 0x0F00;
        // type 0x8000 sends zero.
        EXPECT_EQ(calls[0].in.bx, c.bxIn);
        if (c.function == 0x07) {
            EXPECT_EQ(calls[0].in.cx, 0x0123);
        }
    }
}

TEST(ConnInfo, BufferTypesHandTheBufferToTheRequester) {
    for (uint16_t type : {0x8001, 0x8002}) {
        ScriptedRequester req(Route::Vlm);
        uint8_t buffer[16];
        std::memset(buffer, 0xEE, sizeof buffer);
        // The far address is taken once so that the registers can be compared with the same
        // segment and offset that the call received.
        const FarPointer at = toFarPointer(buffer);
        ASSERT_EQ(NWGETCONNINFO(9, type, at), CC_SUCCESS);
        const auto calls = req.calls_of(Call::Kind::FarCall);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].words[2], type == 0x8001 ? 0x07 : 0x0D);
        EXPECT_EQ(calls[0].in.cx, 9);
        EXPECT_EQ(calls[0].in.es, at.segment);
        EXPECT_EQ(calls[0].in.di, at.offset);
        if (type == 0x8001) {
            EXPECT_EQ(calls[0].in.bx >> 8, 0x11);
            EXPECT_EQ(calls[0].in.dx, 12);
        }
        // The scripted requester leaves the buffer alone, so the fill pattern must survive: the
        // client neither clears the buffer nor copies anything into it.
        EXPECT_EQ(bytes_of(buffer), Bytes(16, 0xEE));
    }
}

// Requester codes are returned unchanged, unlike server completion codes, which are combined with
// 0x89. Both requester functions are covered, the item query and the one behind 0x8000.
TEST(ConnInfo, PassesTheRequesterCodeOnAndWritesNothing) {
    ScriptedRequester req(Route::Vlm);
    req.vlm_info_error = 0x8801;
    uint16_t out = 0xBEEF;
    EXPECT_EQ(NWGETCONNINFO(9, CONN_INFO_CONN_NUMBER, toFarPointer(&out)), 0x8801);
    EXPECT_EQ(NWGETCONNINFO(9, 0x8000, toFarPointer(&out)), 0x8801);
    EXPECT_EQ(out, 0xBEEF);
}

// Object ID, type, name (48), login time (7) and one spare byte.
Bytes connectionReply() {
    Bytes r = concat({{0x00, 0x00, 0x00, 0x05, 0x00, 0x01}, text("ALICE")});
    r.resize(54, 0);
    // The spare byte 0x99 differs from the 0xEE fill used by the caller's buffer, so copying one
    // byte too many would show.
    const Bytes tail = {96, 12, 24, 13, 45, 7, 2, 0x99};
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
}

TEST(ConnectionInformation, OlderServersAreAskedForTheLowByteOfTheNumber) {
    struct Case {
        uint8_t major, minor;
        Bytes request;
    };
    // The newer request sends 300 as four bytes, low byte first, and its length is 5. The older
    // one has room for a single byte, so 300 goes out as 0x2C and the length is 2.
    const Bytes newer = {0x00, 0x05, 0x1C, 0x2C, 0x01, 0x00, 0x00};
    const Bytes older = {0x00, 0x02, 0x16, 0x2C};
    // The older form covers 2.0 up to 3.10; version 1.0 gets the newer form, as 3.11 and 4.0 do.
    const Case cases[] = {
        {3, 11, newer}, {4, 0, newer}, {1, 0, newer}, {3, 10, older}, {2, 15, older}, {2, 0, older},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.major * 100 + c.minor);
        ScriptedRequester req(Route::Shell);
        req.major_version = c.major;
        req.minor_version = c.minor;
        req.replies.push_back({0, connectionReply()});
        uint8_t name[48];
        uint32_t id = 0;
        uint8_t loginTime[8];
        std::memset(loginTime, 0xEE, sizeof loginTime);
        // FAR_NULL for the type shows that an output the caller does not want may be left out.
        ASSERT_EQ(NWGETCONNECTIONINFORMATION(1, 300, toFarPointer(name), FAR_NULL,
                                             toFarPointer(&id), toFarPointer(loginTime)),
                  CC_SUCCESS);
        // The first request is the version query that selects the format; the second is the one
        // under test.
        ASSERT_EQ(req.requests.size(), 2u);
        EXPECT_EQ(req.requests[1].bytes, c.request);

        const Bytes reply = connectionReply();
        EXPECT_EQ(bytes_of(id), Bytes(reply.begin(), reply.begin() + 4));
        EXPECT_EQ(bytes_of(name), Bytes(reply.begin() + 6, reply.begin() + 54));
        // Seven bytes of login time are written, and the eighth byte of the caller's buffer keeps
        // its fill.
        EXPECT_EQ(bytes_of(loginTime), concat({{96, 12, 24, 13, 45, 7, 2}, {0xEE}}));
    }
}

TEST(ConnectionInformation, AFailedVersionQuerySendsNothingFurther) {
    ScriptedRequester req(Route::Shell);
    req.version_completion = 0x96;
    uint32_t id = 0;
    EXPECT_EQ(NWGETCONNECTIONINFORMATION(1, 5, FAR_NULL, FAR_NULL, toFarPointer(&id), FAR_NULL),
              0x8996);
    // Without a version the request format cannot be chosen, so the call stops after the query.
    EXPECT_EQ(req.events, (std::vector<std::string>{"version"}));
}

}  // namespace
}  // namespace nwtest
