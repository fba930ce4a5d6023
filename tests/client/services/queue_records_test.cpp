// Conversion between the older 256-byte job entry and NWQueueJobStruct,
// checked byte for byte in both directions.
#include <gtest/gtest.h>

#include <cstring>

#include "client/nwclient.h"
#include "tests/support/scripted_requester.h"

namespace nwtest {
namespace {

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i + 1);
    return b;
}

Bytes slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + from, b.begin() + to);
}

TEST(QueueRecords, OlderEntryWidensIntoEveryByteOfTheJobStruct) {
    const Bytes old = pattern(256, 0x10);
    OldQueueJobEntry entry;
    std::memcpy(&entry, old.data(), old.size());
    NWQueueJobStruct job;
    std::memset(&job, 0xEE, sizeof job);

    CONVERTQUEUETONWQUEUE(toFarPointer(&job), toFarPointer(&entry));

    const Bytes expected = concat({
        {old[0], 0, 0, 0},         // clientStation
        {old[1], 0, 0, 0},         // clientTask
        slice(old, 2, 6),          // clientID
        slice(old, 6, 10),         // targetServerID
        slice(old, 10, 16),        // targetExecutionTime
        slice(old, 16, 22),        // jobEntryTime
        {old[22], old[23], 0, 0},  // jobNumber
        {old[24], old[25]},        // jobType
        {old[26], 0},              // jobPosition
        {old[27], 0},              // jobControlFlags
        slice(old, 28, 42),        // jobFileName
        slice(old, 44, 48),        // jobFileHandle: the last four of six
        {old[48], 0, 0, 0},        // servicingServerStation
        {old[49], 0, 0, 0},        // servicingServerTask
        slice(old, 50, 54),        // servicingServerID
        slice(old, 54, 256),       // jobDescription, clientRecordArea
    });
    ASSERT_EQ(expected.size(), 270u);
    EXPECT_EQ(bytes_of(job), expected);
}

TEST(QueueRecords, JobStructNarrowsIntoTheOlderEntryExceptOffsets42And43) {
    const Bytes wide = pattern(270, 0x40);
    NWQueueJobStruct job;
    std::memcpy(&job, wide.data(), wide.size());
    OldQueueJobEntry entry;
    std::memset(&entry, 0xEE, sizeof entry);

    CONVERTNWQUEUETOQUEUE(toFarPointer(&entry), toFarPointer(&job));

    const Bytes expected = concat({
        {wide[0], wide[4]},    // client station, client task
        slice(wide, 8, 12),    // client ID
        slice(wide, 12, 16),   // target server ID
        slice(wide, 16, 22),   // target execution time
        slice(wide, 22, 28),   // job entry time
        {wide[28], wide[29]},  // job number
        {wide[32], wide[33]},  // job type
        {wide[34], wide[36]},  // job position, job control flags
        slice(wide, 38, 52),   // job file name
        {0xEE, 0xEE},          // left as they were
        slice(wide, 52, 56),   // the kept four bytes of the handle
        {wide[56], wide[60]},  // servicing server station and task
        slice(wide, 64, 68),   // servicing server ID
        slice(wide, 68, 270),  // description and client record area
    });
    ASSERT_EQ(expected.size(), 256u);
    EXPECT_EQ(bytes_of(entry), expected);
}

TEST(QueueRecords, RoundTripKeepsEveryOlderByteButTheHandlesFirstTwo) {
    Bytes old = pattern(256, 0x00);
    old[54] = 0;  // a description that holds zeros passes like any other bytes
    old[103] = 0;
    OldQueueJobEntry entry;
    std::memcpy(&entry, old.data(), old.size());
    NWQueueJobStruct job;
    CONVERTQUEUETONWQUEUE(toFarPointer(&job), toFarPointer(&entry));

    OldQueueJobEntry back;
    std::memset(&back, 0x5A, sizeof back);
    CONVERTNWQUEUETOQUEUE(toFarPointer(&back), toFarPointer(&job));
    Bytes expected = old;
    expected[42] = 0x5A;
    expected[43] = 0x5A;
    EXPECT_EQ(bytes_of(back), expected);
}

TEST(QueueRecords, WideValuesKeepOnlyTheBytesTheOlderEntryHas) {
    NWQueueJobStruct job;
    std::memset(&job, 0, sizeof job);
    job.clientStation = 300;
    const uint8_t jobNumber[4] = {0x07, 0x00, 0x03, 0x00};
    std::memcpy(&job.jobNumber, jobNumber, 4);
    OldQueueJobEntry entry;
    CONVERTNWQUEUETOQUEUE(toFarPointer(&entry), toFarPointer(&job));
    EXPECT_EQ(entry.clientStation, 44);
    EXPECT_EQ(bytes_of(entry.jobNumber), (Bytes{0x07, 0x00}));

    NWQueueJobStruct again;
    std::memset(&again, 0xEE, sizeof again);
    CONVERTQUEUETONWQUEUE(toFarPointer(&again), toFarPointer(&entry));
    EXPECT_EQ(again.clientStation, 44u);
    EXPECT_EQ(bytes_of(again.jobNumber), (Bytes{0x07, 0x00, 0x00, 0x00}));
}

}  // namespace
}  // namespace nwtest
