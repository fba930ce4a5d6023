// The service calls against the simulated workstation and file server, on
// both requesters and in both formats: a queue job taken, read through its
// DOS handle, finished or aborted; and the trace of it as tshark decodes it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>

#include "client/nwclient.h"
#include "tests/support/reset_library.h"
#include "tests/support/scripted_requester.h"
#include "tests/support/test_world.h"
#include "tests/support/tshark.h"

namespace nwtest {
namespace {

struct StationSetup {
    nwworld::RequesterKind kind;
    uint8_t major, minor;
};
const StationSetup kSetups[] = {
    {nwworld::RequesterKind::Shell, 3, 11},
    {nwworld::RequesterKind::Shell, 3, 10},
    {nwworld::RequesterKind::Vlm, 3, 11},
    {nwworld::RequesterKind::Vlm, 3, 10},
};

std::string describe(const StationSetup& s) {
    return std::string(s.kind == nwworld::RequesterKind::Shell ? "shell " : "vlm ") +
           std::to_string(s.major) + "." + std::to_string(s.minor);
}

Bytes jobBytes(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
    return b;
}

nwworld::World worldWithJob(const StationSetup& s, uint32_t number, const Bytes& contents) {
    nwworld::World world = nwtest::demo_like_world(s.kind, s.major, s.minor);
    fileserver::JobSpec job;
    job.number = number;
    job.type = 0;
    job.description = "demo job";
    job.client = "BOB";
    job.contents = contents;
    world.server("FS1")->add_job("PRINTQ_0", job);
    return world;
}

// DOS read (3Fh) of the whole file behind a handle.
Bytes readDosFile(uint16_t handle) {
    Bytes out;
    uint8_t buffer[4096];
    for (;;) {
        port::Registers r{};
        const FarPointer at = toFarPointer(buffer);
        r.ax = 0x3F00;
        r.bx = handle;
        r.cx = sizeof buffer;
        r.ds = at.segment;
        r.dx = at.offset;
        port::int21(r);
        if ((r.flags & port::FLAG_CARRY) != 0 || r.ax == 0) break;
        out.insert(out.end(), buffer, buffer + r.ax);
    }
    return out;
}

// Everything up to an attached queue server with the queue's ID.
struct Attached {
    uint16_t conn = 0;
    uint32_t queue = 0;
};

Attached attachToQueue() {
    Attached a;
    EXPECT_EQ(NWCALLSINIT(FAR_NULL, FAR_NULL), CC_SUCCESS);
    EXPECT_EQ(NWGETCONNECTIONHANDLE(toFarPointer("FS1"), 0, toFarPointer(&a.conn), FAR_NULL),
              CC_SUCCESS);
    EXPECT_EQ(NWGETOBJECTID(a.conn, toFarPointer("PRINTQ_0"), OBJ_TYPE_PRINT_QUEUE,
                            toFarPointer(&a.queue)),
              CC_SUCCESS);
    EXPECT_EQ(NWATTACHQUEUESERVERTOQUEUE(a.conn, a.queue), CC_SUCCESS);
    return a;
}

uint32_t totalJobs(const Attached& a) {
    QueueJobListReply list;
    std::memset(&list, 0, sizeof list);
    EXPECT_EQ(NWGETQUEUEJOBLIST2(a.conn, a.queue, 0, toFarPointer(&list)), CC_SUCCESS);
    return list.totalQueueJobs;
}

class SimulatedServer : public testing::Test {
protected:
    void SetUp() override { nwtest::reset_library_state(); }
    void TearDown() override { nwtest::reset_library_state(); }
};

TEST_F(SimulatedServer, WhoAmIAndTheQueuesID) {
    for (const StationSetup& s : kSetups) {
        SCOPED_TRACE(describe(s));
        nwtest::reset_library_state();
        nwtest::InstalledWorkstation station(nwtest::demo_like_world(s.kind, s.major, s.minor));
        ASSERT_EQ(NWCALLSINIT(FAR_NULL, FAR_NULL), CC_SUCCESS);
        uint16_t conn = 0;
        ASSERT_EQ(NWGETCONNECTIONHANDLE(toFarPointer("FS1"), 0, toFarPointer(&conn), FAR_NULL),
                  CC_SUCCESS);
        uint16_t version = 0;
        ASSERT_EQ(NWGETFILESERVERVERSION(conn, toFarPointer(&version)), CC_SUCCESS);
        EXPECT_EQ(version, s.major * 1000 + s.minor * 10);

        uint16_t number = 0;
        ASSERT_EQ(NWGETCONNECTIONNUMBER(conn, toFarPointer(&number)), CC_SUCCESS);
        EXPECT_EQ(number, 5);
        char name[48];
        uint8_t type[2];
        uint32_t id = 0;
        uint8_t loginTime[7];
        ASSERT_EQ(NWGETCONNECTIONINFORMATION(conn, number, toFarPointer(name), toFarPointer(type),
                                             toFarPointer(&id), toFarPointer(loginTime)),
                  CC_SUCCESS);
        EXPECT_STREQ(name, "ALICE");
        EXPECT_EQ(bytes_of(type), (Bytes{0x00, 0x01}));

        uint32_t queue = 0;
        ASSERT_EQ(NWGETOBJECTID(conn, toFarPointer("PRINTQ_0"), OBJ_TYPE_PRINT_QUEUE,
                                toFarPointer(&queue)),
                  CC_SUCCESS);
        uint32_t user = 0;
        ASSERT_EQ(NWGETOBJECTID(conn, toFarPointer("ALICE"), OBJ_TYPE_USER, toFarPointer(&user)),
                  CC_SUCCESS);
        EXPECT_EQ(user, id);  // the same four bytes from two replies
        EXPECT_EQ(NWGETOBJECTID(conn, toFarPointer("printq_0"), OBJ_TYPE_PRINT_QUEUE,
                                toFarPointer(&queue)),
                  0x89FC);
        // Only SUPERVISOR may change Q_SERVERS.
        EXPECT_EQ(NWADDOBJECTTOSET(conn, toFarPointer("PRINTQ_0"), OBJ_TYPE_PRINT_QUEUE,
                                   toFarPointer("Q_SERVERS"), toFarPointer("BOB"), OBJ_TYPE_USER),
                  0x89F8);
    }
}

TEST_F(SimulatedServer, ServiceReadFinishOnBothRequestersAndFormats) {
    const Bytes contents = jobBytes(3000);
    for (const StationSetup& s : kSetups) {
        SCOPED_TRACE(describe(s));
        nwtest::reset_library_state();
        nwtest::InstalledWorkstation station(worldWithJob(s, 0x0203, contents));
        const Attached a = attachToQueue();
        const bool older = s.minor == 10;

        QueueJobListReply list;
        ASSERT_EQ(NWGETQUEUEJOBLIST2(a.conn, a.queue, 0, toFarPointer(&list)), CC_SUCCESS);
        ASSERT_EQ(list.totalQueueJobs, 1u);
        ASSERT_EQ(list.replyQueueJobNumbers, 1u);
        // Newer job numbers are low byte first, older ones high byte first.
        const Bytes jobNumber = older ? Bytes{0x02, 0x03, 0, 0} : Bytes{0x03, 0x02, 0, 0};
        EXPECT_EQ(bytes_of(list.jobNumberList[0]), jobNumber);

        NWQueueJobStruct job;
        std::memset(&job, 0, sizeof job);
        ASSERT_EQ(NWFETCHQUEUEJOBENTRY2(a.conn, a.queue, list.jobNumberList[0], toFarPointer(&job)),
                  CC_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<const char*>(job.jobDescription), "demo job");

        std::memset(&job, 0xEE, sizeof job);
        uint16_t dos = 0;
        ASSERT_EQ(NWSERVICEQUEUEJOB2(a.conn, a.queue, 0xFFFF, toFarPointer(&job),
                                     toFarPointer(&dos)),
                  CC_SUCCESS);
        EXPECT_NE(dos, 0);
        EXPECT_EQ(bytes_of(job.jobNumber), jobNumber);
        EXPECT_STREQ(reinterpret_cast<const char*>(job.jobDescription), "demo job");

        uint32_t size = 0;
        ASSERT_EQ(NWGETQUEUEJOBFILESIZE2(a.conn, a.queue, job.jobNumber, toFarPointer(&size)),
                  CC_SUCCESS);
        EXPECT_EQ(size, contents.size());
        EXPECT_EQ(readDosFile(dos), contents);

        EXPECT_EQ(NWFINISHSERVICINGQUEUEJOB2(a.conn, a.queue, job.jobNumber, dos), CC_SUCCESS);
        EXPECT_EQ(totalJobs(a), 0u);
        EXPECT_EQ(NWDETACHQUEUESERVERFROMQUEUE(a.conn, a.queue), CC_SUCCESS);
    }
}

TEST_F(SimulatedServer, AbortPutsTheJobBackAndAnEmptyQueueHasNothingToService) {
    for (const StationSetup& s : kSetups) {
        SCOPED_TRACE(describe(s));
        nwtest::reset_library_state();
        nwtest::InstalledWorkstation station(worldWithJob(s, 7, jobBytes(10)));
        const Attached a = attachToQueue();
        NWQueueJobStruct job;
        std::memset(&job, 0, sizeof job);
        uint16_t dos = 0;
        ASSERT_EQ(NWSERVICEQUEUEJOB2(a.conn, a.queue, 0xFFFF, toFarPointer(&job),
                                     toFarPointer(&dos)),
                  CC_SUCCESS);
        // A refused service may have written its record, so it gets one of its own.
        NWQueueJobStruct another;
        uint16_t none = 0xBEEF;
        EXPECT_EQ(NWSERVICEQUEUEJOB2(a.conn, a.queue, 0xFFFF, toFarPointer(&another),
                                     toFarPointer(&none)),
                  0x89D5);
        EXPECT_EQ(none, 0xBEEF);
        EXPECT_EQ(NWABORTSERVICINGQUEUEJOB2(a.conn, a.queue, job.jobNumber, dos), CC_SUCCESS);
        EXPECT_EQ(totalJobs(a), 1u);
        // The handle is closed: a second finish is refused by the server but
        // still sent.
        EXPECT_EQ(NWFINISHSERVICINGQUEUEJOB2(a.conn, a.queue, job.jobNumber, dos), 0x89D6);
    }
}

// The fields of the frames that match the filter, comma-separated, a line each.
std::string tsharkFields(const std::string& trace, const std::string& filter,
                         const std::string& fields) {
    return nwtest::tshark(trace, "-Y '" + filter + "' -T fields -E separator=, " + fields);
}

// Bytes as tshark shows a byte string (plain hex) or, with the 0x prefix, a
// number it reads high byte first.
std::string hex(const Bytes& b, bool prefix) {
    std::string out = prefix ? "0x" : "";
    char part[3];
    for (uint8_t v : b) {
        std::snprintf(part, sizeof part, "%02x", v);
        out += part;
    }
    return out;
}

TEST_F(SimulatedServer, TraceOfTheServiceSequenceDecodesToTheQueueJobAndHandle) {
    if (!nwtest::tshark_available()) GTEST_SKIP() << "tshark is not installed";
    for (const StationSetup& s : {kSetups[0], kSetups[1]}) {
        SCOPED_TRACE(describe(s));
        const bool older = s.minor == 10;
        const std::filesystem::path trace =
            std::filesystem::temp_directory_path() /
            ("services-" + std::to_string(getpid()) + (older ? "-older" : "-newer") + ".pcap");
        nwtest::reset_library_state();
        Bytes fourByteHandle;
        uint32_t queue = 0;
        {
            ws::WorkstationOptions options;
            options.trace = trace;
            nwtest::InstalledWorkstation station(worldWithJob(s, 0x0203, jobBytes(100)), options);
            const Attached a = attachToQueue();
            queue = a.queue;
            NWQueueJobStruct job;
            std::memset(&job, 0, sizeof job);
            uint16_t dos = 0;
            ASSERT_EQ(NWSERVICEQUEUEJOB2(a.conn, a.queue, 0xFFFF, toFarPointer(&job),
                                         toFarPointer(&dos)),
                      CC_SUCCESS);
            fourByteHandle = bytes_of(job.jobFileHandle);
            readDosFile(dos);
            ASSERT_EQ(NWFINISHSERVICINGQUEUEJOB2(a.conn, a.queue, job.jobNumber, dos), CC_SUCCESS);
            station.ws().finish();
        }
        const std::string file = trace.string();
        // The queue ID every request carries is the ID the lookup's reply
        // brought, as tshark decodes both (it shows this field low byte first).
        std::string q =
            tsharkFields(file, "ncp.type == 0x3333 && ncp.subfunc == 53", "-e ncp.object_id");
        const Bytes queueBytes = bytes_of(queue);
        ASSERT_EQ(q, hex(Bytes(queueBytes.rbegin(), queueBytes.rend()), true) + "\n");
        q.pop_back();
        // tshark reads both job numbers high byte first: the older one as the
        // server sent it (02 03), the newer one in its wire bytes 03 02 00 00.
        const std::string oldJob = "515";
        const std::string newJob = "0x03020000";

        // Queue requests: subfunction, queue ID and job number as decoded.
        const std::string expectedQueue =
            older ? "53,,,\n111," + q + ",,\n113," + q + ",,\n120," + q + "," + oldJob + ",\n108," +
                        q + "," + oldJob + ",\n114," + q + "," + oldJob + ",\n"
                  : "53,,,\n111," + q + ",,\n124," + q + ",,\n135," + q + ",," + newJob + "\n122," +
                        q + ",," + newJob + "\n131," + q + ",," + newJob + "\n";
        EXPECT_EQ(tsharkFields(file, "ncp.type == 0x2222 && ncp.func == 23 && ncp.subfunc != 17",
                               "-e ncp.subfunc -e ncp.queue_id -e ncp.job_number"
                               " -e ncp.job_number_long"),
                  expectedQueue);

        // The six-byte form of the entry's handle: its first word plus one,
        // then the four bytes.
        const uint16_t plusOne =
            static_cast<uint16_t>((fourByteHandle[0] | fourByteHandle[1] << 8) + 1);
        const std::string sixByteHandle =
            hex(concat({{static_cast<uint8_t>(plusOne), static_cast<uint8_t>(plusOne >> 8)},
                        fourByteHandle}),
                false);

        // The service and read replies hand out the handle: the newer ones the
        // four bytes the entry keeps, the older ones the six-byte form.
        const std::string replyHandle =
            older ? "," + sixByteHandle : hex(fourByteHandle, true) + ",";
        EXPECT_EQ(tsharkFields(file,
                               "ncp.type == 0x3333 && (ncp.job_file_handle_long || "
                               "ncp.job_file_handle)",
                               "-e ncp.job_file_handle_long -e ncp.job_file_handle"),
                  replyHandle + "\n" + replyHandle + "\n");

        // The reads, then the close that the finish brings about, use the
        // six-byte form.
        std::istringstream lines(
            tsharkFields(file, "ncp.type == 0x2222 && (ncp.func == 72 || ncp.func == 66)",
                         "-e ncp.func -e ncp.file_handle"));
        std::vector<std::string> seen;
        for (std::string line; std::getline(lines, line);) seen.push_back(line);
        ASSERT_GE(seen.size(), 2u);
        for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], "0x48," + sixByteHandle);
        EXPECT_EQ(seen.back(), "0x42," + sixByteHandle);

        // Nothing malformed but the older finish, which has no charge field.
        const std::string malformed =
            nwtest::tshark(trace, "-2 -Y _ws.malformed -T fields -e ncp.subfunc");
        EXPECT_EQ(malformed, older ? "114\n" : "");
        std::filesystem::remove(trace);
    }
}

}  // namespace
}  // namespace nwtest
