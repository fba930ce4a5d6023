// Job file handles: the records handed to the shell and the VLM requester,
// the six-byte handle rebuilt from four bytes, and the two kinds of close.
#include <gtest/gtest.h>

#include "client/nwclient.h"
#include "tests/support/scripted_requester.h"

namespace nwtest {
namespace {

// The shell record is 12 bytes: connection number, mode, six-byte handle and the file size as four
// bytes, low byte first.
TEST(ConvertHandle, ShellRecordCarriesConnectionModeRebuiltHandleAndSize) {
    struct Case {
        uint8_t mode, shellMode;
        Bytes handle;
        uint16_t size;
        Bytes sixBytes;
    };
    const Bytes four = {0x34, 0x12, 0x78, 0x56};
    // The two extra leading bytes are the first word of the four-byte handle plus one: 0x1234
    // gives 0x1235, stored as 35 12. The four original bytes follow unchanged.
    const Bytes rebuilt = {0x35, 0x12, 0x34, 0x12, 0x78, 0x56};
    // Modes 0 and 4 reach the shell with the bits of 0x13 set, becoming 0x13 and 0x17, while 1, 2
    // and 3 go as they are. The handle starting FF FF shows the added one wrapping to 0 with no
    // carry into the bytes after it.
    const Case cases[] = {
        {0, 0x13, four, 4, rebuilt},
        {4, 0x17, four, 4, rebuilt},
        {1, 0x01, four, 0x8004, rebuilt},  // bit 15 does not count
        {2, 0x02, {0xFF, 0xFF, 0x01, 0x02}, 4, {0x00, 0x00, 0xFF, 0xFF, 0x01, 0x02}},
        {3, 0x03, rebuilt, 6, rebuilt},  // six bytes go as they are
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ScriptedRequester req(Route::Shell);
        // Offset 2 * 32 is the table entry of connection 3, the handle passed below.
        req.conn_table[2 * 32] = 0xFF;
        req.convert_dos_handle = 0x0105;
        uint16_t dos = 0;
        ASSERT_EQ(NWCONVERTHANDLE(3, c.mode, toFarPointer(c.handle.data()), c.size, 1,
                                  toFarPointer(&dos)),
                  CC_SUCCESS);
        EXPECT_EQ(req.convert_record,
                  concat({{0x03, c.shellMode}, c.sixBytes, {0x01, 0x00, 0x00, 0x00}}));
        EXPECT_EQ(dos, 0x0105);
        const auto& call = req.machine.calls.back();
        EXPECT_EQ(call.in.ax, 0xB400);
    }
}

TEST(ConvertHandle, VlmRecordCarriesTheModeUnchanged) {
    for (uint16_t handle : {0, 9, 0x1234}) {
        for (uint8_t mode : {0, 1, 4}) {
            SCOPED_TRACE(handle * 16 + mode);
            ScriptedRequester req(Route::Vlm);
            req.convert_dos_handle = 6;
            const uint8_t four[4] = {0x34, 0x12, 0x78, 0x56};
            uint16_t dos = 0;
            ASSERT_EQ(NWCONVERTHANDLE(handle, mode, toFarPointer(four), 4, 0x01020304,
                                      toFarPointer(&dos)),
                      CC_SUCCESS);
            // The VLM record is 36 bytes: the six-byte handle at 0, the mode at 22 and the size at
            // 24, low byte first. Comparing the whole record also requires the remaining bytes to
            // be zero. Mode 0 stays 0 here, where the shell would get 0x13.
            Bytes expected(36, 0);
            const Bytes six = {0x35, 0x12, 0x34, 0x12, 0x78, 0x56};
            std::copy(six.begin(), six.end(), expected.begin());
            expected[22] = mode;
            expected[24] = 0x04, expected[25] = 0x03, expected[26] = 0x02, expected[27] = 0x01;
            EXPECT_EQ(req.convert_record, expected);
            EXPECT_EQ(dos, 6);
            const auto calls = req.calls_of(Call::Kind::FarCall);
            ASSERT_FALSE(calls.empty());
            // Earlier far calls are allowed, so the checks look at the last one, which must be the
            // conversion.
            EXPECT_EQ(calls.back().words[1], 0x40);
            EXPECT_EQ(calls.back().words[2], 4);
            EXPECT_EQ(calls.back().in.cx, handle);
        }
    }
}

// The size is checked first, then the caller's handle is cleared, then the conversion is tried. A
// caller therefore finds zero after a failed conversion but its old value after a bad size.
TEST(ConvertHandle, AFailedConversionLeavesZeroAndARejectedSizeLeavesTheHandle) {
    const uint8_t four[4] = {1, 2, 3, 4};
    {
        ScriptedRequester req(Route::Shell);
        req.convert_error = 0x0004;
        uint16_t dos = 0xBEEF;
        // Conversion errors come back as they are, without the 0x89 that server refusals get.
        EXPECT_EQ(NWCONVERTHANDLE(1, 1, toFarPointer(four), 4, 10, toFarPointer(&dos)), 0x0004);
        EXPECT_EQ(dos, 0);
    }
    {
        ScriptedRequester req(Route::Vlm);
        req.convert_error = 0x8836;
        uint16_t dos = 0xBEEF;
        EXPECT_EQ(NWCONVERTHANDLE(9, 1, toFarPointer(four), 4, 10, toFarPointer(&dos)), 0x8836);
        EXPECT_EQ(dos, 0);
    }
    {
        ScriptedRequester req(Route::Vlm);  // no shell: the shell path has no requester
        uint16_t dos = 0xBEEF;
        EXPECT_EQ(NWCONVERTHANDLE(1, 1, toFarPointer(four), 4, 10, toFarPointer(&dos)),
                  CC_NO_REQUESTER);
        EXPECT_EQ(dos, 0);
    }
    // Bit 15 is ignored here, so 0x8002 counts as 2 and is refused like 2, just as 0x8004 counts
    // as 4 and passes in the shell test.
    for (uint16_t size : {0, 2, 5, 8, 0x8002}) {
        ScriptedRequester req(Route::Shell);
        uint16_t dos = 0xBEEF;
        EXPECT_EQ(NWCONVERTHANDLE(1, 1, toFarPointer(four), size, 10, toFarPointer(&dos)),
                  CC_BAD_PARAMETER);
        EXPECT_EQ(dos, 0xBEEF);
        EXPECT_TRUE(req.convert_record.empty());
    }
}

// A four-byte handle is rebuilt to six bytes before sending, so both forms must give the same
// request: a zero byte and then the handle.
TEST(CloseFile, ServerHandlesGoAsTheSevenByteCloseRequest) {
    struct Case {
        Bytes handle;
        uint16_t size;
    };
    const Case cases[] = {
        {{0x34, 0x12, 0x78, 0x56}, 4},
        {{0x35, 0x12, 0x34, 0x12, 0x78, 0x56}, 6},
    };
    for (const Case& c : cases) {
        for (Route route : {Route::Shell, Route::Vlm}) {
            ScriptedRequester req(route);
            const uint16_t conn = route == Route::Shell ? 1 : 9;
            ASSERT_EQ(NWCLOSEFILE(conn, toFarPointer(c.handle.data()), c.size), CC_SUCCESS);
            ASSERT_EQ(req.requests.size(), 1u);
            EXPECT_EQ(req.requests[0].function, 0x42);
            EXPECT_EQ(req.requests[0].bytes, (Bytes{0x00, 0x35, 0x12, 0x34, 0x12, 0x78, 0x56}));
        }
    }
}

TEST(CloseFile, SizeTwoClosesADosHandleAndOtherSizesCloseNothing) {
    ScriptedRequester req(Route::Vlm);
    const uint16_t dosHandle = 0x0009;
    // Size 2 selects a DOS handle, and the connection argument then plays no part: 1234 names no
    // connection set up here, yet the call succeeds.
    EXPECT_EQ(NWCLOSEFILE(1234, toFarPointer(&dosHandle), 2), CC_SUCCESS);
    EXPECT_EQ(req.dos_closed, (std::vector<uint16_t>{9}));
    // Bit 15 does count in this call: 0x8004 and 0x8006 are refused, although conversion accepts
    // 0x8004.
    for (uint16_t size : {0, 1, 3, 5, 0x8004, 0x8006}) {
        EXPECT_EQ(NWCLOSEFILE(9, toFarPointer(&dosHandle), size), CC_BAD_PARAMETER) << size;
    }
    // Checked after the loop, so neither the DOS close nor any refused size has sent a request.
    EXPECT_TRUE(req.requests.empty());
    EXPECT_EQ(req.dos_closed.size(), 1u);

    req.replies.push_back({0x88, {}});
    const uint8_t four[4] = {0, 0, 0, 0};
    EXPECT_EQ(NWCLOSEFILE(9, toFarPointer(four), 4), 0x8988);
}

TEST(DosClose, GoesToDosWithoutTheShellAndPassesTheDosErrorOn) {
    ScriptedRequester req(Route::Vlm);
    // Error 6 comes back plain, since it is from DOS and not from a server.
    req.dos_close_error = 6;
    EXPECT_EQ(NWDOSCLOSE(5), 6);
    EXPECT_EQ(req.dos_closed, (std::vector<uint16_t>{5}));
    // DOS takes the function number in AH, and 0x3E is its close-handle call.
    EXPECT_EQ(req.machine.calls.back().in.ax, 0x3E00);
    req.dos_close_error = 0;
    EXPECT_EQ(NWDOSCLOSE(5), CC_SUCCESS);
}

}  // namespace
}  // namespace nwtest
