// Queue operations: the request bytes of every entry in both formats, the
// format chosen by the server's version, and how each reply is unpacked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "client/nwclient.h"
#include "tests/support/scripted_requester.h"

namespace nwtest {
namespace {

// Four distinct bytes, so a request that swapped or dropped part of the queue ID could not match.
const Bytes kQueueBytes = {0x11, 0x22, 0x33, 0x44};
// The last two bytes are nonzero on purpose: the newer format sends all four, and AA BB turning up
// in an older request would show that the number was not cut to two bytes.
const Bytes kJobBytes = {0x00, 0x07, 0xAA, 0xBB};  // the older format sends 00 07

// Copies the bytes into a T without any arithmetic, so the value has in memory exactly the bytes a
// request is expected to carry, whatever the byte order of the host. On a low-byte-first machine
// kQueue is 0x44332211. The vector must hold at least sizeof(T) bytes, and T must be trivially
// copyable.
template <typename T>
T fromBytes(const Bytes& b) {
    T v;
    std::memcpy(&v, b.data(), sizeof v);
    return v;
}

// These two are initialised at run time from the byte vectors, which therefore have to be defined
// above them in this same file.
const uint32_t kQueue = fromBytes<uint32_t>(kQueueBytes);
const uint32_t kJob = fromBytes<uint32_t>(kJobBytes);

// The NCP requests other than the version queries, in order.
std::vector<Bytes> jobRequests(const ScriptedRequester& req) {
    // On the shell route the version query is itself an NCP request and is recorded with the
    // others. It is recognised by function 0x17, a length of three bytes and 0x11 as the third,
    // and left out so that index 0 is the first request of the operation itself.
    std::vector<Bytes> out;
    for (const NcpRequest& r : req.requests)
        if (!(r.function == 0x17 && r.bytes.size() == 3 && r.bytes[2] == 0x11))
            out.push_back(r.bytes);
    return out;
}

// The older flag is the expected choice written by hand, not worked out from the numbers, so the
// tests do not repeat the library's own rule.
struct Version {
    uint8_t major, minor;
    bool older;
};
// The older format is expected from 2.0 up to 3.10 only. Both edges are covered: 1.99 and 3.11 lie
// just outside and take the newer format, 2.0 and 3.10 just inside. A plain "below 3.11" test
// would get the two 1.x rows wrong.
const Version kVersions[] = {{3, 11, false}, {4, 0, false}, {1, 0, false}, {1, 99, false},
                             {3, 10, true},  {2, 15, true}, {2, 0, true}};

TEST(QueueRequests, EachEntrySendsItsBytesInTheFormatTheVersionSelects) {
    QueueJobListReply list;
    NWQueueJobStruct job;
    uint32_t size = 0;
    uint16_t dos = 0;
    // One row per entry. The call takes the connection, which differs by route, and asksVersion
    // says whether a version query must come before the first request.
    struct Case {
        const char* name;
        std::function<uint16_t(uint16_t)> call;
        Bytes newer, older;
        bool asksVersion;
    };
    const Bytes q = kQueueBytes;
    const Bytes j = kJobBytes;
    // Each request opens with a length, high byte first, that counts everything after it: 00 09
    // covers the subfunction byte, four queue bytes and four more. A row that changes its fields
    // must change the length too, as finish does with 00 0D for 1 + 4 + 4 + 4. Attach and detach
    // list the same bytes twice because they have one format and ask for no version.
    const Case cases[] = {
        {"attach", [](uint16_t c) { return NWATTACHQUEUESERVERTOQUEUE(c, kQueue); },
         concat({{0x00, 0x05, 0x6F}, q}), concat({{0x00, 0x05, 0x6F}, q}), false},
        {"detach", [](uint16_t c) { return NWDETACHQUEUESERVERFROMQUEUE(c, kQueue); },
         concat({{0x00, 0x05, 0x70}, q}), concat({{0x00, 0x05, 0x70}, q}), false},
        {"list",
         [&](uint16_t c) { return NWGETQUEUEJOBLIST2(c, kQueue, 0x04030201, toFarPointer(&list)); },
         concat({{0x00, 0x09, 0x81}, q, {0x01, 0x02, 0x03, 0x04}}), concat({{0x00, 0x05, 0x6B}, q}),
         true},
        {"read",
         [&](uint16_t c) { return NWFETCHQUEUEJOBENTRY2(c, kQueue, kJob, toFarPointer(&job)); },
         concat({{0x00, 0x09, 0x7A}, q, j}), concat({{0x00, 0x07, 0x6C}, q, {0x00, 0x07}}), true},
        {"size",
         [&](uint16_t c) { return NWGETQUEUEJOBFILESIZE2(c, kQueue, kJob, toFarPointer(&size)); },
         concat({{0x00, 0x09, 0x87}, q, j}), concat({{0x00, 0x07, 0x78}, q, {0x00, 0x07}}), true},
        {"finish", [](uint16_t c) { return NWFINISHSERVICINGQUEUEJOB2(c, kQueue, kJob, 5); },
         concat({{0x00, 0x0D, 0x83}, q, j, {0, 0, 0, 0}}),
         concat({{0x00, 0x07, 0x72}, q, {0x00, 0x07}}), true},
        {"abort", [](uint16_t c) { return NWABORTSERVICINGQUEUEJOB2(c, kQueue, kJob, 5); },
         concat({{0x00, 0x09, 0x84}, q, j}), concat({{0x00, 0x07, 0x73}, q, {0x00, 0x07}}), true},
        {"service",
         [&](uint16_t c) {
             // 0x1234 is expected as 34 12, low byte first, in both formats; here only the
             // subfunction depends on the version.
             return NWSERVICEQUEUEJOB2(c, kQueue, 0x1234, toFarPointer(&job), toFarPointer(&dos));
         },
         concat({{0x00, 0x07, 0x7C}, q, {0x34, 0x12}}),
         concat({{0x00, 0x07, 0x71}, q, {0x34, 0x12}}), true},
    };
    // Every entry runs against every version on both requesters, with a fresh requester each time
    // so that no recorded request or event carries over.
    for (Route route : {Route::Shell, Route::Vlm}) {
        for (const Version& v : kVersions) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message()
                             << c.name << " " << int(v.major) << "." << int(v.minor)
                             << (route == Route::Vlm ? " vlm" : ""));
                ScriptedRequester req(route);
                req.major_version = v.major;
                req.minor_version = v.minor;
                // The job record is shared by all the rows and may be written by a call, so it is
                // cleared before each one.
                std::memset(&job, 0, sizeof job);
                // The shell route uses connection number 1, the VLM route handle 9.
                ASSERT_EQ(c.call(route == Route::Shell ? 1 : 9), CC_SUCCESS);
                const auto sent = jobRequests(req);
                ASSERT_FALSE(sent.empty());
                // Only the first request is compared, so anything an entry sends after it is not
                // checked here.
                EXPECT_EQ(sent[0], v.older ? c.older : c.newer);
                EXPECT_EQ(req.requests[0].function, 0x17);
                // Finds the first logged operation; version queries are logged as "version" and do
                // not match the prefix. The search for "version" then stops at that point and
                // returns firstRequest when there is none, so a query made only after the request
                // does not count as asking.
                const auto firstRequest =
                    std::find_if(req.events.begin(), req.events.end(),
                                 [](const std::string& e) { return e.rfind("23/", 0) == 0; });
                EXPECT_EQ(std::find(req.events.begin(), firstRequest, "version") != firstRequest,
                          c.asksVersion);
            }
        }
    }
}

TEST(QueueJobList, OlderReplyFillsTheCountsAndTwoByteNumbers) {
    ScriptedRequester req(Route::Shell);
    req.major_version = 3;
    req.minor_version = 10;
    // High byte first: a count of 3, then the job numbers 00 07, 00 09 and 01 00.
    const Bytes replyHead = {0x00, 0x03, 0x00, 0x07, 0x00, 0x09, 0x01, 0x00};
    // 502 bytes is the two-byte count plus 250 two-byte numbers. The 0x77 filling stands in the
    // slots past the count, so copying more than three numbers would show.
    Bytes reply(502, 0x77);
    std::copy(replyHead.begin(), replyHead.end(), reply.begin());
    req.replies.push_back({0, reply});
    QueueJobListReply list;
    std::memset(&list, 0xEE, sizeof list);
    ASSERT_EQ(NWGETQUEUEJOBLIST2(1, kQueue, 0, toFarPointer(&list)), CC_SUCCESS);

    // The 0xEE filling is the expectation for everything behind the third number: the call must
    // leave those bytes alone.
    Bytes expected(sizeof list, 0xEE);
    // Both counts become native 32-bit values, while each job number keeps its two bytes in the
    // order received and gains two zero bytes. 00 07 becomes 00 07 00 00, not a swapped number.
    const Bytes head = {3, 0, 0,    0,    3, 0, 0,    0,    0x00, 0x07,
                        0, 0, 0x00, 0x09, 0, 0, 0x01, 0x00, 0,    0};
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(bytes_of(list), expected);
    EXPECT_EQ(list.totalQueueJobs, 3u);
    EXPECT_EQ(list.replyQueueJobNumbers, 3u);

    // Entry 0 read back in the older format goes out as 00 07.
    NWQueueJobStruct job;
    ASSERT_EQ(NWFETCHQUEUEJOBENTRY2(1, kQueue, list.jobNumberList[0], toFarPointer(&job)),
              CC_SUCCESS);
    // Because the widened number kept its byte order, its first two bytes are what the older
    // request needs. Converting the number to native order in the list would break this.
    EXPECT_EQ(jobRequests(req).back(), concat({{0x00, 0x07, 0x6C}, kQueueBytes, {0x00, 0x07}}));
}

TEST(QueueJobList, OlderCountOfZeroLeavesTheListAndAboveTwoFiftyFillsTwoFifty) {
    // Packed so that the guard bytes follow the list directly; a 251st number would land in them
    // and not in padding.
    struct __attribute__((packed)) Guarded {
        QueueJobListReply list;
        uint8_t after[16];
    };
    struct Case {
        uint16_t count;
        uint32_t total, filled;
    };
    // The total is reported as the server gave it, even when it exceeds the list, but at most 250
    // numbers are stored. A count of 300 gives a total of 300 with 250 filled.
    for (const Case& c :
         {Case{0, 0, 0}, Case{250, 250, 250}, Case{300, 300, 250}, Case{0xFFFF, 0xFFFF, 250}}) {
        SCOPED_TRACE(c.count);
        ScriptedRequester req(Route::Shell);
        req.major_version = 2;
        req.minor_version = 15;
        // The count goes out high byte first, so 300 is 01 2C. All 250 number slots are sent
        // whatever the count, which lets the zero case show that the count and not the reply
        // length decides.
        Bytes reply = {static_cast<uint8_t>(c.count >> 8), static_cast<uint8_t>(c.count)};
        for (int i = 0; i < 250; ++i) {
            reply.push_back(static_cast<uint8_t>(i >> 8));
            reply.push_back(static_cast<uint8_t>(i + 1));
        }
        req.replies.push_back({0, reply});
        Guarded g;
        std::memset(&g, 0xEE, sizeof g);
        ASSERT_EQ(NWGETQUEUEJOBLIST2(1, kQueue, 0, toFarPointer(&g.list)), CC_SUCCESS);
        EXPECT_EQ(g.list.totalQueueJobs, c.total);
        EXPECT_EQ(g.list.replyQueueJobNumbers, c.filled);
        // Slots below the filled count hold the widened number, for example 00 01 00 00 in slot 0;
        // the rest must still hold the filling.
        for (uint32_t i = 0; i < 250; ++i) {
            const Bytes want = i < c.filled ? Bytes{static_cast<uint8_t>(i >> 8),
                                                    static_cast<uint8_t>(i + 1), 0, 0}
                                            : Bytes(4, 0xEE);
            ASSERT_EQ(bytes_of(g.list.jobNumberList[i]), want) << i;
        }
        EXPECT_EQ(bytes_of(g.after), Bytes(16, 0xEE));
    }
}

// 508 bytes are the two four-byte counts and 125 four-byte numbers. The structure has room for
// 250, so the second half must stay untouched.
TEST(QueueJobList, NewerReplyLandsUnchangedInTheFirst508Bytes) {
    ScriptedRequester req(Route::Vlm);
    Bytes reply(508);
    // A step of 3 runs through all 256 byte values before repeating, so shifted or swapped data
    // cannot match.
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i * 3 + 1);
    req.replies.push_back({0, reply});
    QueueJobListReply list;
    std::memset(&list, 0xEE, sizeof list);
    ASSERT_EQ(NWGETQUEUEJOBLIST2(9, kQueue, 0, toFarPointer(&list)), CC_SUCCESS);
    const Bytes got = bytes_of(list);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 508), reply);
    EXPECT_EQ(Bytes(got.begin() + 508, got.end()), Bytes(1008 - 508, 0xEE));
}

TEST(QueueJobFileSize, TheHighByteFirstSizeIsStoredNative) {
    for (const Version& v : kVersions) {
        ScriptedRequester req(Route::Shell);
        req.major_version = v.major;
        req.minor_version = v.minor;
        // The size follows six bytes in the older reply and eight in the newer one. The 0x55
        // filling makes a read from the wrong offset give a wrong size.
        Bytes reply(v.older ? 6 : 8, 0x55);
        const Bytes size = {0x00, 0x00, 0x10, 0x00};
        reply.insert(reply.end(), size.begin(), size.end());
        req.replies.push_back({0, reply});
        uint32_t fileSize = 0;
        ASSERT_EQ(NWGETQUEUEJOBFILESIZE2(1, kQueue, kJob, toFarPointer(&fileSize)), CC_SUCCESS);
        EXPECT_EQ(fileSize, 4096u);
        // 00 00 10 00 from the server is 0x1000, or 4096, and is stored as 00 10 00 00 for a
        // low-byte-first reader.
        EXPECT_EQ(bytes_of(fileSize), (Bytes{0x00, 0x10, 0x00, 0x00}));
    }
}

TEST(QueueJobEntry, NewerSkipsTenBytesAndOlderIsConverted) {
    // 280 bytes are ten leading bytes and the 270 of NWQueueJobStruct.
    Bytes entry(280);
    for (size_t i = 0; i < entry.size(); ++i) entry[i] = static_cast<uint8_t>(i + 1);
    {
        ScriptedRequester req(Route::Shell);
        req.replies.push_back({0, entry});
        NWQueueJobStruct job;
        ASSERT_EQ(NWFETCHQUEUEJOBENTRY2(1, kQueue, kJob, toFarPointer(&job)), CC_SUCCESS);
        EXPECT_EQ(bytes_of(job), Bytes(entry.begin() + 10, entry.end()));
    }
    {
        ScriptedRequester req(Route::Shell);
        req.major_version = 2;
        req.minor_version = 15;
        // The older reply is the 256-byte entry from its first byte, with nothing to skip.
        req.replies.push_back({0, Bytes(entry.begin(), entry.begin() + 256)});
        NWQueueJobStruct job;
        ASSERT_EQ(NWFETCHQUEUEJOBENTRY2(1, kQueue, kJob, toFarPointer(&job)), CC_SUCCESS);
        OldQueueJobEntry old;
        std::memcpy(&old, entry.data(), sizeof old);
        NWQueueJobStruct expected;
        // The expected record comes from the conversion routine itself, so this block checks that
        // the fetch applies it, not that it is right. The record needs no clearing first, since
        // the conversion writes every byte of it.
        CONVERTQUEUETONWQUEUE(toFarPointer(&expected), toFarPointer(&old));
        EXPECT_EQ(bytes_of(job), bytes_of(expected));
    }
}

TEST(QueueJobCalls, AFailedVersionQueryStopsBeforeAnythingIsSent) {
    QueueJobListReply list;
    std::memset(&list, 0xEE, sizeof list);
    NWQueueJobStruct job;
    std::memset(&job, 0xEE, sizeof job);
    uint32_t size = 0xBEEF;
    uint16_t dos = 0xBEEF;
    ScriptedRequester req(Route::Shell);
    req.version_completion = 0x96;
    // Completion 0x96 reaches the caller as 0x8996, the completion in the low byte under 0x89.
    EXPECT_EQ(NWGETQUEUEJOBLIST2(1, kQueue, 0, toFarPointer(&list)), 0x8996);
    EXPECT_EQ(NWFETCHQUEUEJOBENTRY2(1, kQueue, kJob, toFarPointer(&job)), 0x8996);
    EXPECT_EQ(NWGETQUEUEJOBFILESIZE2(1, kQueue, kJob, toFarPointer(&size)), 0x8996);
    EXPECT_EQ(NWSERVICEQUEUEJOB2(1, kQueue, 0, toFarPointer(&job), toFarPointer(&dos)), 0x8996);
    EXPECT_EQ(NWFINISHSERVICINGQUEUEJOB2(1, kQueue, kJob, 5), 0x8996);
    EXPECT_EQ(NWABORTSERVICINGQUEUEJOB2(1, kQueue, kJob, 6), 0x8996);
    // No "23/" entry may appear. Finish and abort log their close before the version query, so the
    // DOS handle is already closed when they fail.
    EXPECT_EQ(req.events,
              (std::vector<std::string>{"version", "version", "version", "version", "dos-close 5",
                                        "version", "dos-close 6", "version"}));
    EXPECT_EQ(bytes_of(list), Bytes(sizeof list, 0xEE));
    EXPECT_EQ(bytes_of(job), Bytes(sizeof job, 0xEE));
    EXPECT_EQ(size, 0xBEEFu);
    EXPECT_EQ(dos, 0xBEEF);
}

TEST(QueueJobCalls, ARefusedOlderRequestLeavesTheCallersRecords) {
    ScriptedRequester req(Route::Shell);
    req.major_version = 3;
    req.minor_version = 10;
    QueueJobListReply list;
    std::memset(&list, 0xEE, sizeof list);
    NWQueueJobStruct job;
    std::memset(&job, 0xEE, sizeof job);
    uint32_t size = 0xBEEF;
    // The refusals carry data as well, so a call that copied or converted the reply before looking
    // at the completion would overwrite the 0xEE filling.
    for (int i = 0; i < 3; ++i) req.replies.push_back({0xD5, Bytes(300, 0x11)});
    EXPECT_EQ(NWGETQUEUEJOBLIST2(1, kQueue, 0, toFarPointer(&list)), 0x89D5);
    EXPECT_EQ(NWFETCHQUEUEJOBENTRY2(1, kQueue, kJob, toFarPointer(&job)), 0x89D5);
    EXPECT_EQ(NWGETQUEUEJOBFILESIZE2(1, kQueue, kJob, toFarPointer(&size)), 0x89D5);
    EXPECT_EQ(bytes_of(list), Bytes(sizeof list, 0xEE));
    EXPECT_EQ(bytes_of(job), Bytes(sizeof job, 0xEE));
    EXPECT_EQ(size, 0xBEEFu);
}

// The failed close neither stops the request nor becomes the result: the caller gets 0x89D6 from
// the server's refusal, not the DOS error 6.
TEST(QueueJobCalls, FinishAndAbortCloseTheDosHandleFirstAndSendRegardless) {
    for (bool finish : {true, false}) {
        ScriptedRequester req(Route::Shell);
        req.dos_close_error = 6;  // already closed
        req.replies.push_back({0xD6, {}});
        const uint16_t code = finish ? NWFINISHSERVICINGQUEUEJOB2(1, kQueue, kJob, 12)
                                     : NWABORTSERVICINGQUEUEJOB2(1, kQueue, kJob, 12);
        EXPECT_EQ(code, 0x89D6);
        EXPECT_EQ(req.events, (std::vector<std::string>{"dos-close 12", "version",
                                                        finish ? "23/83" : "23/84"}));
    }
}

}  // namespace
}  // namespace nwtest
