// Service, finish, abort and detach: which job a station gets and what
// becomes of it.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/fileserver_fixture.h"

namespace nwtest {
namespace {

// Drives jobs through attach, service, finish, abort and detach by sending function 23 requests,
// then compares the queue that server.queues() lists with what each step should leave. A station
// must attach before service() can take a job for it. From there handle6() finds the handle of the
// job's open file, and read_code() tells whether that handle still reads. Fetch the handle before
// the service ends, since handle6() has nothing to find afterwards. Two tests stand apart: one
// builds its own server for each case, the other calls only the static changes_state().
class JobLifecycleTest : public ServerTest {
protected:
    Bytes q() const { return be32(queue); }
    // ASSERT_EQ returns from this helper only, so the calling test carries on after a failed
    // attach.
    void attach(uint16_t conn) { ASSERT_EQ(send23(conn, 0x6F, q()).completion, 0); }
    // Services a job in the newer format; its number, or nothing when refused.
    std::optional<uint32_t> service(uint16_t conn, uint16_t type = 0xFFFF) {
        fileserver::Reply r = send23(conn, 0x7C, cat({q(), le16(type)}));
        if (r.completion != 0) return std::nullopt;
        // The reply is a 10-byte head followed by the job record, which has the number at offset
        // 28, low byte first. Bytes 03 01 00 00 there give 0x0103.
        return r.data[10 + 28] | r.data[10 + 29] << 8 | r.data[10 + 30] << 16 |
               r.data[10 + 31] << 24;
    }
    // The 6-byte handle a newer service reply would carry for job `number`.
    Bytes handle6(uint32_t number) {
        auto queues = server.queues();
        for (const auto& j : queues.at(0).jobs)
            if (j.info.number == number && j.file_handle) {
                auto h = fileserver::six_byte_handle(*j.file_handle);
                return Bytes(h.begin(), h.end());
            }
        // Zeros stand for a job that has left the queue or has no open file.
        return Bytes(6, 0);
    }
    uint8_t read_code(uint16_t conn, const Bytes& handle) {
        // One zero byte, the 6-byte handle, a 4-byte offset and a 2-byte count make 13 bytes. The
        // count of 4 may exceed the file: the one-byte files of these tests still answer 0.
        return server.handle(conn, 72, cat({{0}, handle, be32(0), be16(4)})).completion;
    }
    std::vector<uint32_t> numbers() {
        std::vector<uint32_t> out;
        auto queues = server.queues();
        for (const auto& j : queues.at(0).jobs) out.push_back(j.info.number);
        return out;
    }
    // No value means either that the job is free or that it is not in the queue. The abort and
    // detach tests check numbers() as well to tell the two apart.
    std::optional<uint16_t> serviced_by(uint32_t number) {
        auto queues = server.queues();
        for (const auto& j : queues.at(0).jobs)
            if (j.info.number == number) return j.serviced_by;
        return std::nullopt;
    }
};

// Job 7 is queued before job 3, so getting 7 in the first case shows that queue order decides and
// not the lower number.
TEST_F(JobLifecycleTest, ServiceTakesTheFirstFreeJobOfTheType) {
    struct JobDef {
        uint32_t number;
        uint16_t type;
        bool hold;
    };
    struct Case {
        const char* what;
        std::vector<JobDef> jobs;
        uint16_t type;
        std::optional<uint32_t> expected;
    } cases[] = {
        {"first in queue order", {{7, 0, false}, {3, 0, false}}, 0, 7},
        {"type must match", {{7, 1, false}, {3, 0, false}}, 0, 3},
        {"0xFFFF matches all", {{7, 9, false}, {3, 0, false}}, 0xFFFF, 7},
        {"held job skipped", {{7, 0, true}, {3, 0, false}}, 0, 3},
        {"only held jobs", {{7, 0, true}}, 0xFFFF, std::nullopt},
        {"no job of type", {{7, 1, false}}, 2, std::nullopt},
        {"empty queue", {}, 0xFFFF, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new server for each case keeps the jobs and attachments of one case out of the next.
        fileserver::FileServer s("FS1", 3, 11);
        s.add_user("SUPERVISOR");
        s.add_user("ALICE");
        uint32_t id = s.add_queue("Q", {"ALICE"});
        s.login(5, "ALICE");
        for (const auto& j : c.jobs) {
            fileserver::JobSpec info;
            info.number = j.number;
            info.file = dir.write("f" + std::to_string(j.number), "x");
            info.type = j.type;
            info.hold = j.hold;
            info.client = "ALICE";
            s.add_job("Q", info);
        }
        ASSERT_EQ(s.handle(5, 23, ncp23(0x6F, be32(id))).completion, 0);
        fileserver::Reply older = s.handle(5, 23, ncp23(0x71, cat({be32(id), be16(c.type)})));
        if (!c.expected) {
            EXPECT_EQ(older.completion, 0xD5) << c.what;
            continue;
        }
        ASSERT_EQ(older.completion, 0) << c.what;
        // The older reply has the job number in bytes 22 and 23, high byte first, so job 7 is 00
        // 07.
        EXPECT_EQ(Bytes(older.data.begin() + 22, older.data.begin() + 24),
                  be16(uint16_t(*c.expected)))
            << c.what;
    }
}

TEST_F(JobLifecycleTest, TwoConnectionsNeverHoldTheSameJob) {
    add_job(1, "a");
    add_job(2, "b");
    attach(kAliceConn);
    attach(kAliceConn2);
    EXPECT_EQ(service(kAliceConn), 1u);
    EXPECT_EQ(service(kAliceConn2), 2u);
    EXPECT_EQ(service(kAliceConn), std::nullopt);
    EXPECT_EQ(service(kAliceConn2), std::nullopt);
    // A station may hold more than one job.
    add_job(3, "c");
    EXPECT_EQ(service(kAliceConn2), 3u);
    EXPECT_EQ(serviced_by(1), kAliceConn);
    EXPECT_EQ(serviced_by(2), kAliceConn2);
    EXPECT_EQ(serviced_by(3), kAliceConn2);
}

TEST_F(JobLifecycleTest, FinishRemovesTheJobAndClosesItsFile) {
    add_job(1, "a");
    add_job(2, "b");
    attach(kAliceConn);
    ASSERT_EQ(service(kAliceConn), 1u);
    Bytes handle = handle6(1);
    // This read succeeds, so the 0x88 after the finish comes from the closed file and not from a
    // wrong handle.
    EXPECT_EQ(read_code(kAliceConn, handle), 0);
    EXPECT_EQ(send23(kAliceConn, 0x83, cat({q(), le32(1), le32(0)})).completion, 0);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{2}));
    EXPECT_EQ(read_code(kAliceConn, handle), 0x88);
    EXPECT_EQ(server.take_finished_files(),
              (std::vector<std::filesystem::path>{dir.path() / "job1"}));
    EXPECT_TRUE(server.take_finished_files().empty());
    // Finishing it again: it is gone.
    EXPECT_EQ(send23(kAliceConn, 0x83, cat({q(), le32(1), le32(0)})).completion, 0xD5);
}

TEST_F(JobLifecycleTest, AbortPutsTheJobBackInItsPlace) {
    add_job(1, "a");
    add_job(2, "b");
    add_job(3, "c");
    attach(kAliceConn);
    attach(kAliceConn2);
    ASSERT_EQ(service(kAliceConn), 1u);
    ASSERT_EQ(service(kAliceConn), 2u);
    Bytes handle = handle6(2);
    // Job 2 is the middle one, so putting it back at either end of the queue would show up in
    // numbers().
    EXPECT_EQ(send23(kAliceConn, 0x73, cat({q(), be16(2)})).completion, 0);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(serviced_by(2), std::nullopt);
    EXPECT_EQ(read_code(kAliceConn, handle), 0x88);
    EXPECT_TRUE(server.take_finished_files().empty());
    // Any station may take it again, before the later job 3.
    EXPECT_EQ(service(kAliceConn2), 2u);
}

TEST_F(JobLifecycleTest, DetachPutsBackOnlyThisStationsJobs) {
    add_job(1, "a");
    add_job(2, "b");
    add_job(3, "c");
    attach(kAliceConn);
    attach(kAliceConn2);
    // Jobs 1 and 3 go to one station and job 2, between them, to the other, so the detach has to
    // pick jobs by station.
    ASSERT_EQ(service(kAliceConn), 1u);
    ASSERT_EQ(service(kAliceConn2), 2u);
    ASSERT_EQ(service(kAliceConn), 3u);
    Bytes handle = handle6(1);
    EXPECT_EQ(send23(kAliceConn, 0x70, q()).completion, 0);
    EXPECT_EQ(serviced_by(1), std::nullopt);
    EXPECT_EQ(serviced_by(2), kAliceConn2);
    EXPECT_EQ(serviced_by(3), std::nullopt);
    EXPECT_EQ(read_code(kAliceConn, handle), 0x88);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{1, 2, 3}));
    // Detached: no more service until it attaches again.
    EXPECT_EQ(service(kAliceConn), std::nullopt);
    attach(kAliceConn);
    // Jobs 1 and 3 were already free during the refusal above, so attaching is what made the
    // difference.
    EXPECT_EQ(service(kAliceConn), 1u);
}

TEST_F(JobLifecycleTest, FinishAfterTheFileWasClosedAndOlderFinishForms) {
    add_job(1, "a");
    add_job(2, "b");
    attach(kAliceConn);
    ASSERT_EQ(service(kAliceConn), 1u);
    ASSERT_EQ(server.handle(kAliceConn, 66, cat({{0}, handle6(1)})).completion, 0);
    EXPECT_EQ(serviced_by(1), kAliceConn);  // closing the file does not end the service
    EXPECT_EQ(send23(kAliceConn, 0x72, cat({q(), be16(1)})).completion, 0);
    ASSERT_EQ(service(kAliceConn), 2u);
    // A charge is either absent or 4 bytes long. This refusal leaves job 2 in service, so the
    // finish below still succeeds.
    EXPECT_EQ(send23(kAliceConn, 0x72, cat({q(), be16(2), be16(0)})).completion,
              0xFF);  // 2-byte charge
    EXPECT_EQ(send23(kAliceConn, 0x72, cat({q(), be16(2), be32(0)})).completion, 0);
    EXPECT_TRUE(numbers().empty());
}

// Stations: programs of one workstation that share connection number 5.
TEST_F(JobLifecycleTest, StationsOnOneConnectionKeepTheirOwnJobsAndAttachments) {
    add_job(1, "a");
    add_job(2, "b");
    const fileserver::Attachment a{kAliceConn, "1:1:ab"}, b{kAliceConn, "2:2:ab"};
    auto ask = [&](const fileserver::Attachment& who, uint8_t sub, const Bytes& params) {
        return server.handle(who, 23, ncp23(sub, params)).completion;
    };
    // Gives the servicing station's text, "-" for a job that waits in the queue, or "gone" when no
    // job has that number.
    auto job_of = [&](uint32_t number) {
        const auto queues = server.queues();
        for (const auto& j : queues.at(0).jobs)
            if (j.info.number == number) return j.serviced_by ? j.station : std::string("-");
        return std::string("gone");
    };
    ASSERT_EQ(ask(a, 0x6F, q()), 0);
    EXPECT_EQ(ask(b, 0x7C, cat({q(), le16(0xFFFF)})), 0xD9) << "B is not attached";
    ASSERT_EQ(ask(b, 0x6F, q()), 0);
    ASSERT_EQ(ask(a, 0x7C, cat({q(), le16(0xFFFF)})), 0);
    ASSERT_EQ(ask(b, 0x7C, cat({q(), le16(0xFFFF)})), 0);
    EXPECT_EQ(job_of(1), a.station);
    EXPECT_EQ(job_of(2), b.station);
    EXPECT_EQ(ask(b, 0x83, cat({q(), le32(1), le32(0)})), 0xD6) << "B cannot finish A's job";
    EXPECT_EQ(ask(b, 0x84, cat({q(), le32(1)})), 0xD6) << "nor abort it";
    // A detaches: only its own job goes back.
    ASSERT_EQ(ask(a, 0x70, q()), 0);
    EXPECT_EQ(job_of(1), "-");
    EXPECT_EQ(job_of(2), b.station);
    EXPECT_EQ(server.queues().at(0).attached, std::vector<fileserver::Attachment>{b});

    // B's process ends: its job goes back and its attachment ends; others are not asked about.
    ASSERT_EQ(ask(a, 0x6F, q()), 0);
    std::vector<std::string> asked;
    // The callback answers whether a station has ended. B appears both in its attachment and in
    // job 2, yet is asked about once. The result is true because something was released.
    EXPECT_TRUE(server.release_stations([&](const std::string& station) {
        asked.push_back(station);
        return station == b.station;
    }));
    EXPECT_EQ(job_of(2), "-");
    EXPECT_EQ(server.queues().at(0).attached, std::vector<fileserver::Attachment>{a});
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{a.station, b.station})) << "each station once";
    EXPECT_FALSE(server.release_stations([](const std::string&) { return false; }));
    // The job that went back is served again, its file readable from the start.
    ASSERT_EQ(service(kAliceConn), std::nullopt) << "the plain connection is not attached";
    ASSERT_EQ(ask(a, 0x7C, cat({q(), le16(0xFFFF)})), 0);
    EXPECT_EQ(job_of(1), a.station);
}

TEST_F(JobLifecycleTest, RequestsThatChangeTheServerAreTold) {
    // The answer rests on the function and subfunction: 0x71 lacks its job type here and still
    // counts as a change.
    struct Case {
        uint8_t function;
        Bytes request;
        bool changes;
    } cases[] = {
        {23, ncp23(0x6F, q()), true},  {23, ncp23(0x70, q()), true},  {23, ncp23(0x71, q()), true},
        {23, ncp23(0x7C, q()), true},  {23, ncp23(0x72, q()), true},  {23, ncp23(0x83, q()), true},
        {23, ncp23(0x73, q()), true},  {23, ncp23(0x84, q()), true},  {23, ncp23(0x41, {}), true},
        {23, ncp23(0x42, {}), true},   {66, Bytes(7, 0), true},       {72, Bytes(13, 0), false},
        {23, ncp23(0x11, {}), false},  {23, ncp23(0x35, {}), false},  {23, ncp23(0x81, q()), false},
        {23, ncp23(0x7A, q()), false}, {23, ncp23(0x87, q()), false}, {23, ncp23(0x6B, q()), false},
        {23, Bytes{0, 0}, false},
    };
    // The subfunction is the third byte, after the 2-byte length. The last case stops short of it,
    // counts as no change and is printed as -1.
    for (const auto& c : cases)
        EXPECT_EQ(fileserver::FileServer::changes_state(c.function, c.request), c.changes)
            << int(c.function) << "/" << (c.request.size() > 2 ? int(c.request[2]) : -1);
}

}  // namespace
}  // namespace nwtest
