// The queue requests' replies byte for byte, in both formats, and their refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "client/nwclient.h"
#include "tests/support/fileserver_fixture.h"

namespace nwtest {
namespace {

// Builds expected replies field by field, with be and le helpers for the byte order, and compares
// them with what the server answers. The tests start from the three jobs the fixture queues: 1, 2
// and 0x0103. Reading, listing and file size need no attachment, while the tests that service a
// job attach first. The refusals run against one prepared server and end by checking that its jobs
// are unchanged; the last test runs a chain of requests whose order matters. ENTRY_TIME is the six
// bytes expected just before the job number in both formats.
const Bytes ENTRY_TIME = {95, 6, 15, 9, 0, 0};

class QueueRequestsTest : public ServerTest {
protected:
    // Number 0x0103 and type 0x0102 each have two different bytes, so a swapped byte order shows
    // up in a reply. Job 2's ten characters are the size the file size test expects.
    QueueRequestsTest() {
        add_job(1, "hello", 0x0102);
        add_job(2, "0123456789");
        add_job(0x0103, "x");
    }
    Bytes q() const { return be32(queue); }
    Bytes handle_of_job(uint32_t number) {
        auto queues = server.queues();
        for (const auto& j : queues.at(0).jobs)
            if (j.info.number == number && j.file_handle) return le32(*j.file_handle);
        return {};
    }
};

TEST_F(QueueRequestsTest, OlderReadEntryIsTheOldJobEntry) {
    fileserver::Reply r = send23(kBobConn, 0x6C, cat({q(), be16(1)}));
    ASSERT_EQ(r.completion, 0);
    // The entry is 256 bytes, with its numbers high byte first. Position and control flags take
    // one byte each, and the last 152 bytes start at 104, right after the 50-byte description.
    Bytes expected = cat({
        {1, 1},                      // 0: client station, task
        be32(bob),                   // 2: client ID
        {0xFF, 0xFF, 0xFF, 0xFF},    // 6: any server
        Bytes(6, 0xFF),              // 10: execute at once
        ENTRY_TIME,                  // 16
        {0x00, 0x01},                // 22: job number
        {0x01, 0x02},                // 24: job type
        {1, 0},                      // 26: position, control flags
        padded("00000001.SRV", 14),  // 28
        Bytes(6, 0),                 // 42: no file handle
        {0, 0},
        Bytes(4, 0),          // 48: not in service
        padded("job 1", 50),  // 54
        Bytes(152, 0),        // 104
    });
    EXPECT_EQ(r.data, expected);
}

TEST_F(QueueRequestsTest, NewerReadEntryIsTenBytesAndTheJobRecord) {
    fileserver::Reply r = send23(kBobConn, 0x7A, cat({q(), le32(2)}));
    ASSERT_EQ(r.completion, 0);
    // The job record starts after 10 bytes, and the offsets below count from there. It is 270
    // bytes long, 118 plus 152, so the whole reply is 280. Numbers are low byte first, but the
    // client ID stays high byte first.
    Bytes expected = cat({
        {0x00, 0x00},
        le32(1),
        le32(0x0103),  // in use, previous and next job
        le32(1),
        le32(1),                   // 0: client station, task
        be32(bob),                 // 8
        {0xFF, 0xFF, 0xFF, 0xFF},  // 12
        Bytes(6, 0xFF),
        ENTRY_TIME,  // 16, 22
        le32(2),     // 28: job number
        le16(0),
        le16(2),
        le16(0),                     // 32: type, position, flags
        padded("00000002.SRV", 14),  // 38
        Bytes(4, 0),                 // 52: no file handle
        le32(0),
        le32(0),
        Bytes(4, 0),  // 56: not in service
        padded("job 2", 50),
        Bytes(152, 0),  // 68, 118
    });
    EXPECT_EQ(r.data, expected);

    NWQueueJobStruct job;
    // The client's struct must be 270 bytes, without padding, or the copy would put fields in the
    // wrong places. The check also keeps memcpy from reading past the reply.
    ASSERT_EQ(r.data.size(), 10 + sizeof job);
    std::memcpy(&job, r.data.data() + 10, sizeof job);
    // The number was copied without swapping, so comparing it with 2 relies on a little-endian
    // host.
    EXPECT_EQ(job.jobNumber, 2u);
    EXPECT_EQ(job.jobPosition, 2);
    EXPECT_EQ(std::memcmp(job.jobDescription, "job 2", 6), 0);
}

TEST_F(QueueRequestsTest, ServiceRepliesCarryTheOpenFilesHandle) {
    ASSERT_EQ(send23(kAliceConn, 0x6F, q()).completion, 0);

    fileserver::Reply older = send23(kAliceConn, 0x71, cat({q(), be16(0x0102)}));
    ASSERT_EQ(older.completion, 0);
    // A service reply ends where the description would start, at offset 54 of the full entry.
    ASSERT_EQ(older.data.size(), 54u);
    OldQueueJobEntry entry;
    std::memcpy(&entry, older.data.data(), older.data.size());
    EXPECT_EQ(Bytes(entry.jobNumber, entry.jobNumber + 2), (Bytes{0x00, 0x01}));
    Bytes handle(entry.jobFileHandle, entry.jobFileHandle + 6);
    EXPECT_EQ(Bytes(handle.begin() + 2, handle.end()), handle_of_job(1));
    // The first two bytes of the 6-byte handle are the low word of the 4-byte handle plus one, low
    // byte first. If the 4-byte handle starts 34 12, they are 35 12. The cast makes 0xFFFF wrap to
    // 0.
    EXPECT_EQ(uint16_t(handle[0] | handle[1] << 8), uint16_t((handle[2] | handle[3] << 8) + 1));
    EXPECT_EQ(entry.servicingServerStation, kAliceConn);
    EXPECT_EQ(entry.servicingServerTask, 1);
    EXPECT_EQ(Bytes(entry.servicingServerID, entry.servicingServerID + 4), be32(alice));

    // 0xFFFF matches every type. Job 1 is in service already, so job 2 is taken, but job 1 is
    // still given as its neighbour in the queue.
    fileserver::Reply newer = send23(kAliceConn, 0x7C, cat({q(), le16(0xFFFF)}));
    ASSERT_EQ(newer.completion, 0);
    ASSERT_EQ(newer.data.size(), 10u + 68u);
    Bytes expected_head = cat({{0x00, 0x00},
                               le32(1),
                               le32(0x0103),
                               le32(1),
                               le32(1),
                               be32(bob),
                               {0xFF, 0xFF, 0xFF, 0xFF},
                               Bytes(6, 0xFF),
                               ENTRY_TIME,
                               le32(2),
                               le16(0),
                               le16(2),
                               le16(0),
                               padded("00000002.SRV", 14),
                               handle_of_job(2),
                               le32(kAliceConn),
                               le32(1),
                               be32(alice)});
    EXPECT_EQ(newer.data, expected_head);
    EXPECT_NE(handle_of_job(1), handle_of_job(2));
}

TEST_F(QueueRequestsTest, ListsInBothFormats) {
    fileserver::Reply older = send23(kBobConn, 0x6B, q());
    EXPECT_EQ(older.completion, 0);
    EXPECT_EQ(older.data, (Bytes{0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x01, 0x03}));

    // start is the number of jobs to skip. A reply gives the total, then how many numbers follow:
    // with start 2 the total is still 3 and one number follows, 0x0103. A start at or past the end
    // gives an empty list and no error.
    struct Case {
        uint32_t start;
        Bytes data;
    } cases[] = {
        {0, cat({le32(3), le32(3), le32(1), le32(2), le32(0x0103)})},
        {2, cat({le32(3), le32(1), le32(0x0103)})},
        {3, cat({le32(3), le32(0)})},
        {0xFFFFFFFF, cat({le32(3), le32(0)})},
    };
    for (const auto& c : cases) {
        fileserver::Reply r = send23(kBobConn, 0x81, cat({q(), le32(c.start)}));
        EXPECT_EQ(r.completion, 0) << c.start;
        EXPECT_EQ(r.data, c.data) << c.start;
    }
}

TEST_F(QueueRequestsTest, ListsStopAtWhatTheirRepliesHold) {
    for (uint32_t n = 0x200; n < 0x200 + 260; ++n) add_job(n, "");
    fileserver::Reply older = send23(kBobConn, 0x6B, q());
    ASSERT_EQ(older.data.size(), 2u + 2 * 250);
    // The queue now has 263 jobs. The fixture's three and the first 247 added here fill the list,
    // so its last number is 0x200 + 246. The count is what the reply holds, not the total.
    EXPECT_EQ(Bytes(older.data.begin(), older.data.begin() + 2), be16(250));
    EXPECT_EQ(Bytes(older.data.end() - 2, older.data.end()), be16(0x200 + 246));  // the 250th job

    fileserver::Reply newer = send23(kBobConn, 0x81, cat({q(), le32(0)}));
    ASSERT_EQ(newer.data.size(), 8u + 4 * 125);
    // The newer list gives both numbers: 263 jobs in the queue and 125 in this reply. Asking with
    // start 125 would continue it.
    EXPECT_EQ(Bytes(newer.data.begin(), newer.data.begin() + 8), cat({le32(263), le32(125)}));
}

TEST_F(QueueRequestsTest, FileSizeHighByteFirstAfterQueueAndJob) {
    fileserver::Reply older = send23(kBobConn, 0x78, cat({q(), be16(2)}));
    EXPECT_EQ(older.completion, 0);
    EXPECT_EQ(older.data, cat({q(), be16(2), be32(10)}));
    fileserver::Reply newer = send23(kBobConn, 0x87, cat({q(), le32(2)}));
    EXPECT_EQ(newer.completion, 0);
    // The newer job number is low byte first, but the size is not: 10 is 00 00 00 0A in both
    // formats.
    EXPECT_EQ(newer.data, cat({q(), le32(2), be32(10)}));
}

// Job 1 is in service by kAliceConn; kAliceConn2 is attached too.
TEST_F(QueueRequestsTest, Refusals) {
    ASSERT_EQ(send23(kAliceConn, 0x6F, q()).completion, 0);
    ASSERT_EQ(send23(kAliceConn2, 0x6F, q()).completion, 0);
    ASSERT_EQ(send23(kAliceConn, 0x71, cat({q(), be16(0xFFFF)})).completion, 0);
    // An ID with no object behind it gives 0xFC, and an object that is not a queue gives 0xD1.
    const Bytes no_object = be32(0x12345678), user = be32(bob);
    // Of the other codes, 0xD3 means no right to attach, 0xD9 not attached, 0xD5 no such job, 0xD6
    // a job this station is not servicing, and 0xFB an unknown subfunction. Two rows test byte
    // order: 0x0301 would find job 0x0103 if read the wrong way round, and be32(2) read low byte
    // first is 0x02000000.
    struct Case {
        const char* what;
        uint16_t conn;
        uint8_t sub;
        Bytes params;
        uint8_t completion;
    } cases[] = {
        {"attach, not in Q_SERVERS", kBobConn, 0x6F, q(), 0xD3},
        {"attach, supervisor not in Q_SERVERS", kSupervisorConn, 0x6F, q(), 0xD3},
        {"attach, nobody logged in", 40, 0x6F, q(), 0xD3},
        {"attach, no object", kAliceConn, 0x6F, no_object, 0xFC},
        {"attach, a user", kAliceConn, 0x6F, user, 0xD1},
        {"detach, not attached", kBobConn, 0x70, q(), 0xD9},
        {"list, no object", kBobConn, 0x6B, no_object, 0xFC},
        {"list, a user", kBobConn, 0x81, cat({user, le32(0)}), 0xD1},
        {"read, no job", kBobConn, 0x6C, cat({q(), be16(9)}), 0xD5},
        {"read, older number takes 2 bytes", kBobConn, 0x6C, cat({q(), be16(0x0301)}), 0xD5},
        {"read, no job", kBobConn, 0x7A, cat({q(), le32(9)}), 0xD5},
        {"read, newer number is low byte first", kBobConn, 0x7A, cat({q(), be32(2)}), 0xD5},
        {"read, no object", kBobConn, 0x7A, cat({no_object, le32(1)}), 0xFC},
        {"service, not attached", kBobConn, 0x71, cat({q(), be16(0xFFFF)}), 0xD9},
        {"service, not attached", kSupervisorConn, 0x7C, cat({q(), le16(0xFFFF)}), 0xD9},
        {"service, no job of that type", kAliceConn2, 0x71, cat({q(), be16(7)}), 0xD5},
        {"service, a user", kAliceConn2, 0x7C, cat({user, le16(0)}), 0xD1},
        {"size, no job", kBobConn, 0x78, cat({q(), be16(9)}), 0xD5},
        {"size, no job", kBobConn, 0x87, cat({q(), le32(9)}), 0xD5},
        {"size, no object", kBobConn, 0x87, cat({no_object, le32(1)}), 0xFC},
        {"finish, no job", kAliceConn, 0x72, cat({q(), be16(9)}), 0xD5},
        {"finish, no job", kAliceConn, 0x83, cat({q(), le32(9), le32(0)}), 0xD5},
        {"finish, serviced by another", kAliceConn2, 0x72, cat({q(), be16(1)}), 0xD6},
        {"finish, not in service", kAliceConn, 0x83, cat({q(), le32(2), le32(0)}), 0xD6},
        {"abort, serviced by another", kAliceConn2, 0x84, cat({q(), le32(1)}), 0xD6},
        {"abort, not in service", kAliceConn, 0x73, cat({q(), be16(2)}), 0xD6},
        {"abort, no job", kAliceConn, 0x73, cat({q(), be16(9)}), 0xD5},
        {"abort, a user", kAliceConn, 0x84, cat({user, le32(1)}), 0xD1},
        {"unknown queue subfunction", kAliceConn, 0x79, q(), 0xFB},
        {"unknown subfunction", kAliceConn, 0x01, q(), 0xFB},
    };
    for (const auto& c : cases) {
        fileserver::Reply r = send23(c.conn, c.sub, c.params);
        EXPECT_EQ(r.completion, c.completion) << c.what << " (0x" << std::hex << int(c.sub) << ")";
        EXPECT_TRUE(r.data.empty()) << c.what;
    }
    // Nothing above changed a job.
    auto queues = server.queues();
    const auto& jobs = queues.at(0).jobs;
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].serviced_by, std::optional<uint16_t>(kAliceConn));
    EXPECT_FALSE(jobs[1].serviced_by);
    EXPECT_FALSE(jobs[2].serviced_by);
}

TEST_F(QueueRequestsTest, AnswersWithoutReplyData) {
    // The rows run in order on one server. Each abort puts job 1 back at the front, so the next
    // service takes it again. Once it is finished, the services take job 2 and then 0x0103.
    struct Case {
        uint8_t sub;
        Bytes params;
    } cases[] = {
        {0x6F, q()},                       // attach
        {0x6F, q()},                       // attach again
        {0x71, cat({q(), be16(0xFFFF)})},  // service job 1
        {0x73, cat({q(), be16(1)})},       // abort it
        {0x7C, cat({q(), le16(0xFFFF)})},  // service job 1 again
        {0x84, cat({q(), le32(1)})},       // abort it
        {0x71, cat({q(), be16(0xFFFF)})},
        {0x72, cat({q(), be16(1)})},                // finish, no charge
        {0x71, cat({q(), be16(0xFFFF)})},           // job 2
        {0x72, cat({q(), be16(2), be32(0)})},       // finish with a charge
        {0x7C, cat({q(), le16(0xFFFF)})},           // job 0x103
        {0x83, cat({q(), le32(0x0103), le32(0)})},  // newer finish
        {0x70, q()},                                // detach
    };
    for (const auto& c : cases) {
        fileserver::Reply r = send23(kAliceConn, c.sub, c.params);
        EXPECT_EQ(r.completion, 0) << std::hex << int(c.sub);
        if (c.sub != 0x71 && c.sub != 0x7C) {
            EXPECT_TRUE(r.data.empty()) << std::hex << int(c.sub);
        }
    }
    EXPECT_TRUE(server.queues().at(0).jobs.empty());
    // One detach is enough, although the station attached twice.
    EXPECT_TRUE(server.queues().at(0).attached.empty());
}

}  // namespace
}  // namespace nwtest
