/*
 * Drives NWREQUEST against a scripted requester and checks which route a handle takes, what
 * reaches the requester and what comes back. The Dispatch fixture installs one handler for INT 21h
 * and one for VLM far calls; both capture the request bytes and answer from server_reply and the
 * completion fields, which a test sets before it calls NWREQUEST. Tests then read the recorded
 * calls, in which handles 0 to 8 show up as shell calls and higher ones as VLM calls. Caller
 * memory comes from Fragments, which must outlive the request because the lists hold raw addresses
 * into its buffers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "client/nwclient.h"
#include "tests/client/stack_residue.h"
#include "tests/support/scripted_requester.h"

namespace {

using nwtest::bytes_at;
using nwtest::Call;
using nwtest::ScriptedRequester;
using Bytes = std::vector<uint8_t>;

void write_at(port::FarPtr p, const Bytes& b) {
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!b.empty()) std::memcpy(port::to_native(p), b.data(), b.size());
}

// A 6-byte fragment record as the requester reads it: offset, segment and
// length, each low byte first.
uint16_t word_at(const Bytes& rec, std::size_t at) { return uint16_t(rec[at] | rec[at + 1] << 8); }
port::FarPtr record_address(const Bytes& rec) { return {word_at(rec, 0), word_at(rec, 2)}; }
uint16_t record_length(const Bytes& rec) { return word_at(rec, 4); }

// Caller memory for one request: fragment buffers, each its own allocation,
// and the two fragment lists.
struct Fragments {
    std::vector<Bytes> buffers;
    std::vector<RequestFragment> list;

    // The contents are copied into buffers before any address is taken, so the list points at this
    // object's copies and not at the caller's vectors. Tests that compare addresses must therefore
    // use request.buffers. A copied Fragments would still point into the buffers of its source.
    explicit Fragments(const std::vector<Bytes>& contents) : buffers(contents) {
        for (Bytes& b : buffers) list.push_back({toFarPointer(b.data()), uint16_t(b.size())});
    }
    // Fragments of these lengths; lengths too long to allocate point at a
    // small buffer (such requests must be refused before any byte is read).
    static Fragments of_lengths(const std::vector<uint32_t>& lengths) {
        std::vector<Bytes> contents;
        for (uint32_t n : lengths) contents.push_back(Bytes(n <= 4096 ? n : 1, 0x5C));
        Fragments f(contents);
        // The list claims the full length even where the buffer is one byte: 65535 gets a 1-byte
        // buffer but a length field of 65535. Returning f is fine because moving a vector keeps
        // its storage, and with it the addresses in the list.
        for (std::size_t i = 0; i < lengths.size(); ++i) f.list[i].length = uint16_t(lengths[i]);
        return f;
    }
    uint16_t count() const { return uint16_t(list.size()); }
    // An empty list is passed as a null pointer with count 0, the same form the tests write out by
    // hand.
    FarPointer far() const { return list.empty() ? FAR_NULL : toFarPointer(list.data()); }
};

// A workstation with the VLM requester and its shell interface: shell IDs 1
// and 3 to 8 and VLM handles 9 and 0x1234 in use.
class Dispatch : public ::testing::Test {
protected:
    Dispatch() {
        req.shell = true;
        req.vlm = true;
        // Each shell connection has a 32-byte table entry whose first byte marks it in use, so ID
        // 3 is at byte 64. ID 2 is left free for the test of a shell handle that is not in use.
        for (int slot : {1, 3, 4, 5, 6, 7, 8}) req.conn_table[(slot - 1) * 32] = 0xFF;
        // Plays the shell for NCP calls, those with AH = 0xF2: DS:SI and CX give the request,
        // ES:DI and DX the reply buffer. Any other AH returns with the registers unchanged by this
        // handler.
        req.shell_call = [this](port::Registers& r) {
            if ((r.ax >> 8) != 0xF2) return;
            shell_request = bytes_at(port::FarPtr{r.si, r.ds}, r.cx);
            Bytes reply = server_reply;
            // The reply is cut to the room offered but never padded, so bytes the server did not
            // send stay as the library left them in its buffer.
            reply.resize(std::min<std::size_t>(reply.size(), r.dx));
            write_at(port::FarPtr{r.di, r.es}, reply);
            // Only AL carries the completion; AH keeps its value. With completion 0xFC, AX goes
            // from 0xF217 to 0xF2FC.
            r.ax = static_cast<uint16_t>((r.ax & 0xFF00) | server_completion);
            // Replaces the whole of AX, so it must come after the normal completion has been
            // stored.
            if (shell_answer) {
                r.ax = shell_answer->ax;
                r.flags = static_cast<uint16_t>(r.flags | port::FLAG_CARRY);
            }
        };
        // Plays the VLM. Module 0x10 function 5 is the in-use test, with the handle in CX and AX =
        // 0 for yes. Module 0x20 function 6 is the request, with BX records at DS:SI and DX reply
        // records at ES:DI.
        req.vlm_call = [this](port::Registers& r, uint16_t module, uint16_t function) {
            if (module == 0x10 && function == 0x05) {
                r.ax = (r.cx == 9 || r.cx == 0x1234) ? 0 : 0x8801;
            } else if (module == 0x20 && function == 6) {
                vlm_request.clear();
                for (uint16_t i = 0; i < r.bx; ++i) {
                    // Records lie 6 bytes apart. Gathering their contents in list order gives the
                    // byte stream a server would see, whatever the fragment borders.
                    const Bytes rec = bytes_at(port::FarPtr{uint16_t(r.si + 6 * i), r.ds}, 6);
                    const Bytes part = bytes_at(record_address(rec), record_length(rec));
                    vlm_request.insert(vlm_request.end(), part.begin(), part.end());
                }
                vlm_reply_list = bytes_at(port::FarPtr{r.di, r.es}, 6 * r.dx);
                Bytes reply = server_reply;
                // The length is read from the first reply record, so the library has to pass at
                // least one record even when its caller gave no reply fragments.
                reply.resize(std::min<std::size_t>(reply.size(), record_length(vlm_reply_list)));
                write_at(record_address(vlm_reply_list), reply);
                r.ax = vlm_completion;
            }
        };
        // Detection has to come after the presence flags are set, since NWREQUEST chooses its
        // route from what detection found.
        req.detect();
    }

    // Keeps just the calls that carry a request: INT 21h with AH = 0xF2, and far calls whose
    // second word, the module, is 0x20. In-use tests and the call that sets the preferred
    // connection drop out, so tests can count real requests.
    std::vector<Call> ncp_calls() const {
        std::vector<Call> out;
        for (const Call& c : req.machine.calls)
            if ((c.kind == Call::Kind::Int21 && (c.in.ax >> 8) == 0xF2) ||
                (c.kind == Call::Kind::FarCall && c.words[1] == 0x20))
                out.push_back(c);
        return out;
    }

    ScriptedRequester req;
    Bytes server_reply{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    uint8_t server_completion = 0;
    // The optional wrapper tells "no override" apart from an AX of 0 with carry set, which is one
    // of the cases tested.
    struct ShellAnswer {
        uint16_t ax;
    };
    std::optional<ShellAnswer> shell_answer;  // the NCP call comes back with carry and this AX
    uint16_t vlm_completion = 0;
    Bytes shell_request, vlm_request, vlm_reply_list;
};

// Handle 8 is the last one on the shell route: in-use test 0xEF03, preferred connection 0xF000,
// then 0xF2 with function 0x17 in AL. Handle 9 is the first on the VLM route, where the handle
// travels with the call and no preferred connection is set.
TEST_F(Dispatch, RoutesHandlesZeroEightAndNine) {
    struct Case {
        uint16_t handle;
        std::vector<uint16_t> trail;  // INT 21h AX, or 0xFA00 | module for a far call
    } cases[] = {
        {0, {0xF000, 0xF217}},  // no in-use test
        {8, {0xEF03, 0xF000, 0xF217}},
        {9, {0xFA10, 0xFA20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        req.machine.calls.clear();
        Fragments request({{0x00, 0x01, 0x11}});
        EXPECT_EQ(NWREQUEST(c.handle, 0x17, 1, request.far(), 0, FAR_NULL), CC_SUCCESS);
        std::vector<uint16_t> trail;
        for (const Call& call : req.machine.calls)
            trail.push_back(call.kind == Call::Kind::FarCall ? uint16_t(0xFA00 | call.words[1])
                                                             : call.in.ax);
        EXPECT_EQ(trail, c.trail);
        for (const Call& call : req.machine.calls)
            if (call.kind == Call::Kind::Int21 && call.in.ax == 0xF000) {
                // DX names the preferred connection, and for handle 0 it is passed as 0.
                EXPECT_EQ(call.in.dx, c.handle);
            }
    }
}

TEST_F(Dispatch, ShellGathersFragmentsIntoOneRequest) {
    Fragments request({{0x00, 0x05, 0x35}, {0x01, 0x00, 0x03, 0x41}});
    EXPECT_EQ(NWREQUEST(3, 0x17, request.count(), request.far(), 0, FAR_NULL), CC_SUCCESS);
    EXPECT_EQ(shell_request, (Bytes{0x00, 0x05, 0x35, 0x01, 0x00, 0x03, 0x41}));
    const auto ncp = ncp_calls();
    ASSERT_EQ(ncp.size(), 1u);
    EXPECT_EQ(ncp[0].in.cx, 7);
    EXPECT_EQ(ncp[0].in.dx, 0);
    // Two fragments of 3 and 4 bytes go out as one run of 7, which has to sit in a buffer of the
    // library and not in either caller buffer.
    for (const Bytes& b : request.buffers)
        EXPECT_NE(port::to_native(port::FarPtr{ncp[0].in.si, ncp[0].in.ds}), b.data());
}

TEST_F(Dispatch, ShellSendsOneFragmentInPlaceWhateverItsLength) {
    Bytes big(600);
    // Multiplying by 7 gives 256 different byte values before the pattern repeats, so a shifted or
    // partly copied request would not compare equal.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
    Fragments request({big});
    EXPECT_EQ(NWREQUEST(3, 0x17, 1, request.far(), 0, FAR_NULL), CC_SUCCESS);
    const auto ncp = ncp_calls();
    ASSERT_EQ(ncp.size(), 1u);
    // The shell is handed the caller's own address. That is why 600 bytes pass here, although
    // gathered requests are limited to 546.
    EXPECT_EQ(port::to_native(port::FarPtr{ncp[0].in.si, ncp[0].in.ds}), request.buffers[0].data());
    EXPECT_EQ(ncp[0].in.cx, 600);
    EXPECT_EQ(shell_request, big);
}

TEST_F(Dispatch, ShellSendsNoFragmentsAsAnEmptyRequest) {
    EXPECT_EQ(NWREQUEST(3, 0x17, 0, FAR_NULL, 0, FAR_NULL), CC_SUCCESS);
    const auto ncp = ncp_calls();
    ASSERT_EQ(ncp.size(), 1u);
    EXPECT_EQ(ncp[0].in.cx, 0);
}

TEST_F(Dispatch, ReplyIsSpreadOverTheFragmentsInOrder) {
    for (uint16_t handle : {3, 9}) {
        SCOPED_TRACE(handle);
        // Each reply fragment sits between guard bytes that must stay.
        Bytes first(2 + 2, 0xEE), second(4 + 2, 0xEE);
        std::vector<RequestFragment> replies{{toFarPointer(&first[1]), 2},
                                             {toFarPointer(&second[1]), 4}};
        Fragments request({{0x00, 0x01, 0x11}});
        EXPECT_EQ(NWREQUEST(handle, 0x17, 1, request.far(), 2, toFarPointer(replies.data())),
                  CC_SUCCESS);
        // The fragments hold 2 + 4 = 6 bytes, so of the 8 reply bytes 0xA6 and 0xA7 are never
        // delivered. The second fragment goes on at 0xA2, where the first one ended.
        EXPECT_EQ(first, (Bytes{0xEE, 0xA0, 0xA1, 0xEE}));
        EXPECT_EQ(second, (Bytes{0xEE, 0xA2, 0xA3, 0xA4, 0xA5, 0xEE}));
        const auto ncp = ncp_calls();
        ASSERT_FALSE(ncp.empty());
        // Both routes must offer the sum of the fragment lengths. The shell gets it in DX, the VLM
        // in the length field of its single reply record.
        if (handle == 3) {
            EXPECT_EQ(ncp.back().in.dx, 6);
        } else {
            EXPECT_EQ(record_length(vlm_reply_list), 6);
        }
        req.machine.calls.clear();
    }
}

// A success with fewer bytes than the fragments hold: what the server did not
// send reaches the fragments as zero, whatever the stack held before.
TEST_F(Dispatch, BytesAShortReplyDidNotSendAreZero) {
    struct Case {
        uint16_t handle;
        Bytes sent;
        Bytes first, second;  // each between its guard bytes
    };
    const Case cases[] = {
        {3, {}, {0xEE, 0x00, 0x00, 0xEE}, {0xEE, 0x00, 0x00, 0x00, 0x00, 0xEE}},
        {3, {0xA0}, {0xEE, 0xA0, 0x00, 0xEE}, {0xEE, 0x00, 0x00, 0x00, 0x00, 0xEE}},
        {3, {0xA0, 0xA1, 0xA2}, {0xEE, 0xA0, 0xA1, 0xEE}, {0xEE, 0xA2, 0x00, 0x00, 0x00, 0xEE}},
        {9, {}, {0xEE, 0x00, 0x00, 0xEE}, {0xEE, 0x00, 0x00, 0x00, 0x00, 0xEE}},
        {9, {0xA0, 0xA1, 0xA2}, {0xEE, 0xA0, 0xA1, 0xEE}, {0xEE, 0xA2, 0x00, 0x00, 0x00, 0xEE}},
        {9,
         {0xA0, 0xA1, 0xA2, 0xA3, 0xA4},
         {0xEE, 0xA0, 0xA1, 0xEE},
         {0xEE, 0xA2, 0xA3, 0xA4, 0x00, 0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "handle " << c.handle << ", " << c.sent.size() << " bytes sent");
        server_reply = c.sent;
        Bytes first(2 + 2, 0xEE), second(4 + 2, 0xEE);
        std::vector<RequestFragment> replies{{toFarPointer(&first[1]), 2},
                                             {toFarPointer(&second[1]), 4}};
        Fragments request({{0x00, 0x01, 0x11}});
        // 0xC5 appears in none of the expected rows, so a leftover byte passed on to a fragment
        // would fail the comparison. This has to stay directly before the request, as other calls
        // could overwrite the stack again.
        nwtest::leave_on_stack(0xC5);
        EXPECT_EQ(NWREQUEST(c.handle, 0x17, 1, request.far(), 2, toFarPointer(replies.data())),
                  CC_SUCCESS);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
}

TEST_F(Dispatch, FunctionNumberAndCompletionOnTheShell) {
    server_completion = 0xFC;
    Fragments request({{0x00, 0x01, 0x11}});
    // The shell route takes just the low byte of the function number: 0x1142 becomes AL = 0x42
    // under AH = 0xF2. The VLM route passes the whole word in AX.
    EXPECT_EQ(NWREQUEST(3, 0x1142, 1, request.far(), 0, FAR_NULL), 0x89FC);
    const auto ncp = ncp_calls();
    ASSERT_EQ(ncp.size(), 1u);
    EXPECT_EQ(ncp[0].in.ax, 0xF242);
    EXPECT_EQ(ncp[0].in.dx, 0);  // no reply fragments: reply length 0
}

// The completion byte is AL whatever the carry flag says: a shell that
// sets carry makes NWSHELLREQUEST return AX, which NWREQUEST must not take.
TEST_F(Dispatch, ShellCompletionIsAlEvenWithCarrySet) {
    struct CarryCase {
        uint16_t ax;
        uint16_t code;
    };
    // AX = 0x06FC has AL = 0xFC and gives 0x89FC, while 0xFC00 has AL = 0 and is a success in
    // spite of the carry and the nonzero AH.
    const CarryCase cases[] = {{0x06FC, 0x89FC}, {0x0006, 0x8906}, {0xFC00, 0}, {0x0000, 0}};
    for (const CarryCase& c : cases) {
        shell_answer = ShellAnswer{c.ax};
        Fragments request({{0x00, 0x01, 0x11}});
        EXPECT_EQ(NWREQUEST(3, 0x17, 1, request.far(), 0, FAR_NULL), c.code) << std::hex << c.ax;
    }
}

TEST_F(Dispatch, VlmGetsTheCallersListAndOneLocalReplyFragment) {
    vlm_completion = 0x8999;  // the VLM's own code comes back unchanged
    Fragments request({{0x00, 0x05}, {0x35, 0x01, 0x00}, {0x03}});
    Bytes reply(5, 0xEE);
    std::vector<RequestFragment> replies{{toFarPointer(reply.data()), 5}};
    EXPECT_EQ(NWREQUEST(0x1234, 0x1142, request.count(), request.far(), 1,
                        toFarPointer(replies.data())),
              0x8999);
    const auto ncp = ncp_calls();
    ASSERT_EQ(ncp.size(), 1u);
    const Call& call = ncp[0];
    EXPECT_EQ(call.words[0], 0);
    EXPECT_EQ(call.words[1], 0x20);
    EXPECT_EQ(call.words[2], 6);
    EXPECT_EQ(call.in.ax, 0x1142);
    EXPECT_EQ(call.in.bx, 3);
    EXPECT_EQ(call.in.cx, 0x1234);
    EXPECT_EQ(call.in.dx, 1);
    // The request list is passed on by address, with no gathering, so the VLM reads the caller's
    // own records. The reply is different: it goes through a library buffer first.
    EXPECT_EQ(call.in.si, request.far().offset);
    EXPECT_EQ(call.in.ds, request.far().segment);
    EXPECT_EQ(vlm_request, (Bytes{0x00, 0x05, 0x35, 0x01, 0x00, 0x03}));
    // The one record: a buffer of the library's own, length low byte first.
    ASSERT_EQ(vlm_reply_list.size(), 6u);
    EXPECT_EQ(vlm_reply_list[4], 5);
    EXPECT_EQ(vlm_reply_list[5], 0);
    EXPECT_NE(port::to_native(record_address(vlm_reply_list)), reply.data());
}

TEST_F(Dispatch, HandleNotInUseSendsNothingAndLeavesRepliesAlone) {
    // 2 is free in the shell's table and 10 is unknown to the VLM, so both in-use tests fail. A
    // refused handle must not become the preferred connection either, hence the check for 0xF000.
    for (uint16_t handle : {2, 10}) {
        SCOPED_TRACE(handle);
        Bytes reply(4, 0xEE);
        std::vector<RequestFragment> replies{{toFarPointer(reply.data()), 4}};
        Fragments request({{0x00, 0x01, 0x11}});
        EXPECT_EQ(NWREQUEST(handle, 0x17, 1, request.far(), 1, toFarPointer(replies.data())),
                  CC_CONN_NOT_IN_USE);
        EXPECT_EQ(reply, Bytes(4, 0xEE));
        EXPECT_TRUE(ncp_calls().empty());
        for (const Call& c : req.machine.calls) EXPECT_NE(c.in.ax, 0xF000);
    }
}

TEST(DispatchWithoutRequester, VlmHandleIsNotInUseAndHandleZeroHasNoShell) {
    ScriptedRequester req;
    req.vlm = true;  // no shell interface
    req.detect();
    Bytes reply(4, 0xEE);
    std::vector<RequestFragment> replies{{toFarPointer(reply.data()), 4}};
    // Handle 0 skips the in-use test, so the missing shell shows up as no requester. Handle 9
    // without a VLM fails the in-use test instead, and neither case makes a call.
    EXPECT_EQ(NWREQUEST(0, 0x17, 0, FAR_NULL, 1, toFarPointer(replies.data())), CC_NO_REQUESTER);
    EXPECT_EQ(reply, Bytes(4, 0xEE));
    EXPECT_TRUE(req.machine.calls.empty());

    ScriptedRequester shell_only;
    shell_only.shell = true;
    shell_only.detect();
    EXPECT_EQ(NWREQUEST(9, 0x17, 0, FAR_NULL, 1, toFarPointer(replies.data())), CC_CONN_NOT_IN_USE);
    EXPECT_TRUE(shell_only.machine.calls.empty());
}

struct LimitCase {
    uint16_t handle;
    std::vector<uint32_t> request, reply;
    uint16_t result;
};

TEST_F(Dispatch, FragmentsThatWouldOverrunTheBuffersAreRefused) {
    const uint16_t bad = CC_BAD_PARAMETER;
    // Replies and gathered requests each have 546 bytes of room: 273 + 273 passes, 3 + 544 = 547
    // does not. Sums must be wider than 16 bits, or 2 + 65535 would wrap to 1 and be accepted.
    // Requests that are not copied, a single shell fragment or a VLM list, are not held to the
    // limit.
    const LimitCase cases[] = {
        {3, {3, 4}, {546}, CC_SUCCESS},
        {3, {3, 4}, {547}, bad},
        {3, {3}, {546, 1}, bad},
        {3, {3}, {300, 65535}, bad},  // the 16-bit sum would wrap to 299
        {9, {3}, {547}, bad},
        {9, {3}, {2, 65535}, bad},
        {0, {3}, {547}, bad},
        {3, {273, 273}, {}, CC_SUCCESS},
        {3, {3, 544}, {}, bad},
        {3, {10, 65530}, {}, bad},    // would wrap to 4
        {3, {65535, 1}, {}, bad},     // would wrap to 0
        {3, {1000}, {}, CC_SUCCESS},  // one fragment goes in place
        {9, {1000, 1000}, {}, CC_SUCCESS},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "handle " << c.handle << ", request " << testing::PrintToString(c.request)
                     << ", reply " << testing::PrintToString(c.reply));
        req.machine.calls.clear();
        Fragments request = Fragments::of_lengths(c.request);
        Fragments reply = Fragments::of_lengths(c.reply);
        EXPECT_EQ(NWREQUEST(c.handle, 0x17, request.count(), request.far(), reply.count(),
                            reply.far()),
                  c.result);
        EXPECT_EQ(ncp_calls().size(), c.result == CC_SUCCESS ? 1u : 0u);
        if (c.result != CC_SUCCESS) {
            // Refused right after the in-use test: not even the preferred
            // connection is set.
            for (const Call& call : req.machine.calls) EXPECT_NE(call.in.ax, 0xF000);
            // Every reply buffer starts filled with 0x5C, so a refused request must leave that
            // fill intact.
            for (const Bytes& b : reply.buffers) EXPECT_EQ(b, Bytes(b.size(), 0x5C));
        }
    }
}

}  // namespace
