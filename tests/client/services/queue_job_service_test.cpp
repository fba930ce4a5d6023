// Taking a job for service: the order of the calls it makes, what each one
// carries, what the caller's record holds along the way, and every early end.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "client/nwclient.h"
#include "tests/support/scripted_requester.h"

namespace nwtest {
namespace {

const Bytes kQueueBytes = {0x11, 0x22, 0x33, 0x44};
const Bytes kFourByteHandle = {0x34, 0x12, 0x78, 0x56};
const Bytes kSixByteHandle = {0x35, 0x12, 0x34, 0x12, 0x78, 0x56};
// Server replies carry the size high byte first, so 4096, or 0x1000, is 00 00 10 00. The
// conversion record needs it reversed.
const Bytes kSize4096 = {0x00, 0x00, 0x10, 0x00};

// Copying the bytes keeps the ID in wire order in memory, so requests must contain 11 22 33 44
// whatever the host's byte order.
uint32_t queueID() {
    uint32_t q;
    std::memcpy(&q, kQueueBytes.data(), 4);
    return q;
}

// The server version decides the request codes, the width of the job number and the reply layout,
// so each test takes these from one of the two values below.
struct Format {
    bool older;
    uint8_t major, minor;
    Bytes jobNumber;  // as the server's replies carry it and the requests echo it
    // Entries read as the function in decimal and the subfunction in hex: 23/7C is function 0x17
    // with subfunction 0x7C.
    std::vector<std::string> sequence;
};

// Versions 3.11 and 3.10 lie on either side of the format boundary. The version is asked for again
// before each of the three queue requests, which is why it appears three times.
const Format kNewer{false,
                    3,
                    11,
                    {0x21, 0x43, 0x00, 0x00},
                    {"version", "23/7C", "version", "23/87", "convert", "version", "23/7A"}};
const Format kOlder{true,
                    3,
                    10,
                    {0x00, 0x07},
                    {"version", "23/71", "version", "23/78", "convert", "version", "23/6C"}};

// The filler 0x60 makes misplaced fields visible. The older reply is 54 bytes, with a two-byte job
// number at 22 and a six-byte handle at 42. The newer one is 10 bytes of links plus a 68-byte
// entry head, with the job number at 28 and a four-byte handle at 52 within that head.
Bytes serviceReply(const Format& f) {
    Bytes r;
    if (f.older) {
        r.assign(54, 0x60);
        std::copy(f.jobNumber.begin(), f.jobNumber.end(), r.begin() + 22);
        std::copy(kSixByteHandle.begin(), kSixByteHandle.end(), r.begin() + 42);
    } else {
        r.assign(78, 0x60);
        std::fill(r.begin(), r.begin() + 10, 0x99);  // links, never seen by the caller
        std::copy(f.jobNumber.begin(), f.jobNumber.end(), r.begin() + 10 + 28);
        std::copy(kFourByteHandle.begin(), kFourByteHandle.end(), r.begin() + 10 + 52);
    }
    return r;
}

// The size follows 6 or 8 bytes, the width of a queue ID plus a two- or four-byte job number.
Bytes sizeReply(const Format& f) { return concat({Bytes(f.older ? 6 : 8, 0x44), kSize4096}); }

// The newer reply is 10 bytes of links and the 270-byte entry. Counting up from 0xA0, wrapping
// after 0xFF, makes an entry copied from the wrong offset differ from the expected one.
Bytes readReply(const Format& f) {
    Bytes r(f.older ? 256 : 280);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(0xA0 + i);
    return r;
}

// Multiplying by 5 gives a pattern unlike those in the replies, so the caller's own bytes can be
// recognised later.
Bytes callersJob() {
    Bytes b(270);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 5);
    return b;
}

// One complete service attempt: the scripted requester, the caller's record and handle, and a copy
// of the record taken at the moment of conversion.
struct ServiceRun {
    ScriptedRequester req;
    NWQueueJobStruct job;
    uint16_t dos = 0xBEEF;
    Bytes jobAtConversion;

    ServiceRun(Route route, const Format& f) : req(route) {
        req.major_version = f.major;
        req.minor_version = f.minor;
        // Replies are used up in order: service, file size, final read. Version queries do not
        // draw on this list, but a close after a failed conversion takes the third reply in place
        // of the read.
        req.replies.push_back({0, serviceReply(f)});
        req.replies.push_back({0, sizeReply(f)});
        req.replies.push_back({0, readReply(f)});
        const Bytes initial = callersJob();
        std::memcpy(&job, initial.data(), sizeof job);
        // The callback holds this object's address, so a ServiceRun has to stay where it was built
        // and must not be copied or moved.
        req.on_convert = [this] { jobAtConversion = bytes_of(job); };
    }
    uint16_t service() {
        return NWSERVICEQUEUEJOB2(req.route == Route::Shell ? 1 : 9, queueID(), 0xFFFF,
                                  toFarPointer(&job), toFarPointer(&dos));
    }
    std::vector<Bytes> sent() const {
        std::vector<Bytes> out;
        // Drops the version queries, recognised by their three bytes and subfunction 0x11, so that
        // tests can index the remaining requests directly.
        for (const auto& r : req.requests)
            if (!(r.bytes.size() == 3 && r.bytes[2] == 0x11)) out.push_back(r.bytes);
        return out;
    }
};

TEST(ServiceQueueJob, RunsServiceSizeConversionAndReadInThatOrder) {
    for (Route route : {Route::Shell, Route::Vlm}) {
        for (const Format* f : {&kNewer, &kOlder}) {
            SCOPED_TRACE(testing::Message() << (f->older ? "older" : "newer")
                                            << (route == Route::Vlm ? " vlm" : " shell"));
            ServiceRun run(route, *f);
            run.req.convert_dos_handle = 0x0105;
            ASSERT_EQ(run.service(), CC_SUCCESS);
            EXPECT_EQ(run.req.events, f->sequence);

            const auto sent = run.sent();
            ASSERT_EQ(sent.size(), 3u);
            EXPECT_EQ(sent[0], concat({{0x00, 0x07, f->older ? uint8_t{0x71} : uint8_t{0x7C}},
                                       kQueueBytes,
                                       {0xFF, 0xFF}}));
            // The length counts the subfunction, the four-byte queue ID and the job number: 1 + 4
            // + 2 is 7 and 1 + 4 + 4 is 9. The job number must be echoed exactly as the service
            // reply gave it.
            const uint8_t length = f->older ? 7 : 9;
            EXPECT_EQ(sent[1], concat({{0x00, length, f->older ? uint8_t{0x78} : uint8_t{0x87}},
                                       kQueueBytes,
                                       f->jobNumber}));
            EXPECT_EQ(sent[2], concat({{0x00, length, f->older ? uint8_t{0x6C} : uint8_t{0x7A}},
                                       kQueueBytes,
                                       f->jobNumber}));

            // The server's handle, rebuilt, and the size, low byte first; mode 1.
            const Bytes sizeLowFirst = {0x00, 0x10, 0x00, 0x00};
            if (route == Route::Shell) {
                EXPECT_EQ(run.req.convert_record,
                          concat({{0x01, 0x01}, kSixByteHandle, sizeLowFirst}));
            } else {
                // Handle at 0, mode at 22 and size at 24, as in the VLM conversion record; the
                // rest must be zero.
                Bytes expected(36, 0);
                std::copy(kSixByteHandle.begin(), kSixByteHandle.end(), expected.begin());
                expected[22] = 0x01;
                std::copy(sizeLowFirst.begin(), sizeLowFirst.end(), expected.begin() + 24);
                EXPECT_EQ(run.req.convert_record, expected);
            }
            EXPECT_EQ(run.dos, 0x0105);

            // The final read replaces the whole entry.
            const Bytes read = readReply(*f);
            // The older entry has another layout, so the expected record is built with the
            // library's own conversion, and this test checks that the read goes through it. The
            // newer entry needs just its 10 link bytes removed.
            if (f->older) {
                OldQueueJobEntry old;
                std::memcpy(&old, read.data(), sizeof old);
                NWQueueJobStruct converted;
                CONVERTQUEUETONWQUEUE(toFarPointer(&converted), toFarPointer(&old));
                EXPECT_EQ(bytes_of(run.job), bytes_of(converted));
            } else {
                EXPECT_EQ(bytes_of(run.job), Bytes(read.begin() + 10, read.end()));
            }
        }
    }
}

// The service reply fills the first 68 bytes of the caller's record. The remaining 202 must still
// be the caller's when the file is converted, and are replaced later by the final read.
TEST(ServiceQueueJob, CallersDescriptionAndClientAreaSurviveUntilTheFinalRead) {
    const Bytes initial = callersJob();
    const Bytes callersTail(initial.begin() + 68, initial.end());
    {
        ServiceRun run(Route::Shell, kOlder);
        ASSERT_EQ(run.service(), CC_SUCCESS);
        OldQueueJobEntry old;
        // The older service reply covers just 54 bytes of the entry, so the rest is cleared before
        // converting. Only the first 68 converted bytes are compared, followed by the caller's own
        // tail.
        std::memset(&old, 0, sizeof old);
        const Bytes reply = serviceReply(kOlder);
        std::memcpy(&old, reply.data(), reply.size());
        NWQueueJobStruct converted;
        CONVERTQUEUETONWQUEUE(toFarPointer(&converted), toFarPointer(&old));
        const Bytes head = bytes_of(converted);
        EXPECT_EQ(run.jobAtConversion,
                  concat({Bytes(head.begin(), head.begin() + 68), callersTail}));
        // The caller's record keeps a four-byte handle: the six bytes 35 12 34 12 78 56 lose their
        // first two.
        EXPECT_EQ(Bytes(run.jobAtConversion.begin() + 52, run.jobAtConversion.begin() + 56),
                  kFourByteHandle);
    }
    {
        ServiceRun run(Route::Shell, kNewer);
        ASSERT_EQ(run.service(), CC_SUCCESS);
        const Bytes reply = serviceReply(kNewer);
        // The 78-byte reply without its 10 link bytes is exactly the 68-byte head.
        EXPECT_EQ(run.jobAtConversion,
                  concat({Bytes(reply.begin() + 10, reply.end()), callersTail}));
    }
}

// Each case breaks one step and expects the events up to and including it, the matching code and
// the state of the DOS handle. Both formats run the same table because their sequences have equal
// length.
TEST(ServiceQueueJob, EveryFailureEndsTheSequenceWhereItHappens) {
    struct Case {
        const char* name;
        std::function<void(ServiceRun&)> setup;
        uint16_t code;
        size_t steps;  // how much of the sequence runs
        bool closesServerHandle;
        uint16_t dosAfter;  // 0xBEEF: untouched
    };
    const Case cases[] = {
        {"first version", [](ServiceRun& r) { r.req.version_completion = 0x96; }, 0x8996, 1, false,
         0xBEEF},
        {"service", [](ServiceRun& r) { r.req.replies.front().completion = 0xD5; }, 0x89D5, 2,
         false, 0xBEEF},
        {"second version",
         [](ServiceRun& r) {
             r.req.version_completion = 0x96;
             // Lets the first query pass and fails the second, so the run ends after three events:
             // version, service, version.
             r.req.fail_only_version_query = 2;
         },
         0x8996, 3, false, 0xBEEF},
        {"file size", [](ServiceRun& r) { r.req.replies[1].completion = 0xD5; }, 0x89D5, 4, false,
         0xBEEF},
        {"conversion", [](ServiceRun& r) { r.req.convert_error = 0x0004; }, 0x0004, 5, true, 0},
        {"conversion and close",
         [](ServiceRun& r) {
             // The conversion error must win: the refused close would give 0x8988, but the caller
             // still gets 0x0004.
             r.req.convert_error = 0x0004;
             r.req.replies[2].completion = 0x88;  // the close is refused too
         },
         0x0004, 5, true, 0},
        {"third version",
         [](ServiceRun& r) {
             r.req.version_completion = 0x96;
             // By the third query the conversion has already stored the DOS handle, so 7 stays
             // with the caller, and no server close follows.
             r.req.fail_only_version_query = 3;
         },
         0x8996, 6, false, 7},
        {"final read", [](ServiceRun& r) { r.req.replies[2].completion = 0xD5; }, 0x89D5, 7, false,
         7},
    };
    for (const Format* f : {&kNewer, &kOlder}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (f->older ? " older" : " newer"));
            ServiceRun run(Route::Shell, *f);
            c.setup(run);
            EXPECT_EQ(run.service(), c.code);
            std::vector<std::string> expected(f->sequence.begin(), f->sequence.begin() + c.steps);
            // A server handle that could not be converted is of no use to the caller, so it is
            // closed on the server. The event is 66, which is function 0x42.
            if (c.closesServerHandle) expected.push_back("66");
            EXPECT_EQ(run.req.events, expected);
            if (c.closesServerHandle) {
                // The close is seven bytes long, so it passes the filter in sent() and is the last
                // entry.
                EXPECT_EQ(run.sent().back(), concat({{0x00}, kSixByteHandle}));
                EXPECT_EQ(run.req.requests.back().function, 0x42);
            }
            // Three outcomes are possible: untouched when the run ends before conversion, zero
            // when conversion fails, and the new handle when a later step fails.
            EXPECT_EQ(run.dos, c.dosAfter);
        }
    }
}

}  // namespace
}  // namespace nwtest
