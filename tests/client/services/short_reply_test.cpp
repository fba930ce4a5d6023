// Replies that succeed with fewer bytes than the caller's record holds: the
// fields the server did not send come back as zero on both routes, so what
// the library decides from them is the same on every run.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "client/nwclient.h"
#include "tests/client/stack_residue.h"
#include "tests/support/scripted_requester.h"

namespace nwtest {
namespace {

const Bytes kQueueBytes = {0x11, 0x22, 0x33, 0x44};
const Bytes kJobBytes = {0x00, 0x07, 0xAA, 0xBB};

uint32_t native32(const Bytes& b) {
    uint32_t v;
    std::memcpy(&v, b.data(), sizeof v);
    return v;
}

// A record of the caller with guard bytes after it, all preset to 0xEE.
template <typename T>
struct __attribute__((packed)) Guarded {
    T record;
    uint8_t after[8];
};

Bytes withTail(Bytes head, size_t zeros, size_t total) {
    head.resize(head.size() + zeros, 0x00);
    head.resize(total, 0xEE);
    return head;
}

TEST(ShortReply, FieldsTheServerDidNotSendAreZero) {
    Guarded<ServerVersionInfo> info;
    Guarded<QueueJobListReply> list;
    Guarded<uint32_t> size;
    Guarded<uint32_t> id;
    struct Case {
        const char* name;
        Bytes version;  // the 23/17 reply; empty: the full record
        Bytes reply;    // the reply of the call's own request
        std::function<uint16_t(uint16_t)> call;
        std::function<Bytes()> got;
        Bytes want;  // the record and its guard bytes
    };
    Bytes name(48, 0);
    std::memcpy(name.data(), "FS1", 3);
    const Case cases[] = {
        {"version info cut after the version",
         concat({name, {3, 11}}),
         {},
         [&](uint16_t c) { return NWGETFILESERVERVERSIONINFO(c, toFarPointer(&info.record)); },
         [&] { return bytes_of(info); },
         withTail(concat({name, {3, 11}}), 128 - 50, 128 + 8)},
        {"job list of four bytes",
         {},
         {0x02, 0x00, 0x00, 0x00},
         [&](uint16_t c) {
             return NWGETQUEUEJOBLIST2(c, native32(kQueueBytes), 0, toFarPointer(&list.record));
         },
         [&] { return bytes_of(list); },
         withTail({0x02, 0x00, 0x00, 0x00}, 508 - 4, sizeof list)},
        {"file size with no bytes",
         {},
         {},
         [&](uint16_t c) {
             return NWGETQUEUEJOBFILESIZE2(c, native32(kQueueBytes), native32(kJobBytes),
                                           toFarPointer(&size.record));
         },
         [&] { return bytes_of(size); },
         withTail({}, 4, 4 + 8)},
        {"object ID of two bytes",
         {},
         {0x00, 0x01},
         [&](uint16_t c) {
             return NWGETOBJECTID(c, toFarPointer("PRINTQ_0"), OBJ_TYPE_PRINT_QUEUE,
                                  toFarPointer(&id.record));
         },
         [&] { return bytes_of(id); },
         withTail({0x00, 0x01}, 2, 4 + 8)},
    };
    for (Route route : {Route::Shell, Route::Vlm}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (route == Route::Vlm ? ", vlm" : ", shell"));
            ScriptedRequester req(route);
            if (!c.version.empty()) req.version_record = c.version;
            // The first call takes what a first call costs (symbols bound,
            // memory first touched) out of the stack the second one meets.
            for (int call = 0; call < 2; ++call) {
                req.replies.push_back({0, c.reply});
                std::memset(&info, 0xEE, sizeof info);
                std::memset(&list, 0xEE, sizeof list);
                std::memset(&size, 0xEE, sizeof size);
                std::memset(&id, 0xEE, sizeof id);
                leave_on_stack(0xC5);
                ASSERT_EQ(c.call(route == Route::Shell ? 1 : 9), CC_SUCCESS);
            }
            EXPECT_EQ(c.got(), c.want);
        }
    }
}

// A version reply cut before the version reads as version 0, which takes the
// newer request format, on every run.
TEST(ShortReply, AVersionCutShortChoosesTheNewerFormat) {
    for (int run = 0; run < 2; ++run) {
        ScriptedRequester req(Route::Shell);
        req.version_record = Bytes(48, 0x46);
        req.replies.push_back({0, Bytes(12, 0)});
        uint32_t size = 0;
        leave_on_stack(run == 0 ? 0xC5 : 0x02);
        ASSERT_EQ(NWGETQUEUEJOBFILESIZE2(1, native32(kQueueBytes), native32(kJobBytes),
                                         toFarPointer(&size)),
                  CC_SUCCESS);
        ASSERT_EQ(req.requests.size(), 2u);
        EXPECT_EQ(req.requests[1].bytes, concat({{0x00, 0x09, 0x87}, kQueueBytes, kJobBytes}))
            << "run " << run;
    }
}

}  // namespace
}  // namespace nwtest
