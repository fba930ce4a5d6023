// Conversion between the older 256-byte wire image of a queue job entry and
// NWQueueJobStruct. Multi-byte fields keep their bytes; one-byte fields widen
// to numbers (byte 0 the value, the rest zero) and narrow back to byte 0.
#include <stddef.h>

#include "client/nwclient.h"

namespace {

FarPointer fieldAt(FarPointer record, size_t offset) {
    return port::far_add(record, static_cast<uint16_t>(offset));
}

// A byte taken into a wider field as a number: the byte, then zeros.
void widenByte(FarPointer field, uint16_t width, uint8_t value) {
    port::write8(field, value);
    LSETMEM(port::far_add(field, 1), static_cast<uint16_t>(width - 1), 0);
}

void copyBytes(FarPointer from, size_t fromOffset, FarPointer to, size_t toOffset,
               uint16_t count) {
    LMOVMEM(fieldAt(from, fromOffset), fieldAt(to, toOffset), count);
}

// The job description and the client record area, as one block.
constexpr uint16_t JOB_TAIL_SIZE = sizeof(NWQueueJobStruct::jobDescription) +
                                   sizeof(NWQueueJobStruct::clientRecordArea);
static_assert(JOB_TAIL_SIZE == 202);

// The four bytes of the older six-byte file handle that NWQueueJobStruct keeps.
constexpr size_t OLD_KEPT_HANDLE_OFFSET = offsetof(OldQueueJobEntry, jobFileHandle) + 2;

}  // namespace

void CONVERTQUEUETONWQUEUE(FarPointer queueJob, FarPointer entry) {
    using New = NWQueueJobStruct;
    using Old = OldQueueJobEntry;
    auto oldByte = [entry](size_t offset) { return port::read8(fieldAt(entry, offset)); };

    widenByte(fieldAt(queueJob, offsetof(New, clientStation)), 4,
              oldByte(offsetof(Old, clientStation)));
    widenByte(fieldAt(queueJob, offsetof(New, clientTask)), 4, oldByte(offsetof(Old, clientTask)));
    copyBytes(entry, offsetof(Old, clientID), queueJob, offsetof(New, clientID), 4);
    copyBytes(entry, offsetof(Old, targetServerID), queueJob, offsetof(New, targetServerID), 4);

    // The older job number is two bytes; the wider field gets them unchanged
    // in its bytes 0 and 1.
    copyBytes(entry, offsetof(Old, jobNumber), queueJob, offsetof(New, jobNumber), 2);
    LSETMEM(fieldAt(queueJob, offsetof(New, jobNumber) + 2), 2, 0);
    copyBytes(entry, offsetof(Old, jobType), queueJob, offsetof(New, jobType), 2);
    widenByte(fieldAt(queueJob, offsetof(New, jobPosition)), 2, oldByte(offsetof(Old, jobPosition)));
    widenByte(fieldAt(queueJob, offsetof(New, jobControlFlags)), 2,
              oldByte(offsetof(Old, jobControlFlags)));
    widenByte(fieldAt(queueJob, offsetof(New, servicingServerStation)), 4,
              oldByte(offsetof(Old, servicingServerStation)));
    widenByte(fieldAt(queueJob, offsetof(New, servicingServerTask)), 4,
              oldByte(offsetof(Old, servicingServerTask)));
    copyBytes(entry, offsetof(Old, servicingServerID), queueJob, offsetof(New, servicingServerID),
              4);

    copyBytes(entry, offsetof(Old, targetExecutionTime), queueJob,
              offsetof(New, targetExecutionTime), 6);
    copyBytes(entry, offsetof(Old, jobEntryTime), queueJob, offsetof(New, jobEntryTime), 6);
    copyBytes(entry, offsetof(Old, jobFileName), queueJob, offsetof(New, jobFileName), 14);
    copyBytes(entry, OLD_KEPT_HANDLE_OFFSET, queueJob, offsetof(New, jobFileHandle), 4);
    copyBytes(entry, offsetof(Old, jobDescription), queueJob, offsetof(New, jobDescription),
              JOB_TAIL_SIZE);
}

void CONVERTNWQUEUETOQUEUE(FarPointer entry, FarPointer queueJob) {
    using New = NWQueueJobStruct;
    using Old = OldQueueJobEntry;
    // Byte 0 of a wider field; its other bytes are dropped.
    auto narrow = [entry, queueJob](size_t newOffset, size_t oldOffset) {
        port::write8(fieldAt(entry, oldOffset), port::read8(fieldAt(queueJob, newOffset)));
    };

    narrow(offsetof(New, clientStation), offsetof(Old, clientStation));
    narrow(offsetof(New, clientTask), offsetof(Old, clientTask));
    narrow(offsetof(New, jobPosition), offsetof(Old, jobPosition));
    narrow(offsetof(New, jobControlFlags), offsetof(Old, jobControlFlags));
    narrow(offsetof(New, servicingServerStation), offsetof(Old, servicingServerStation));
    narrow(offsetof(New, servicingServerTask), offsetof(Old, servicingServerTask));

    copyBytes(queueJob, offsetof(New, jobNumber), entry, offsetof(Old, jobNumber), 2);
    // Offsets 42 and 43 of the older handle are left as they were.
    copyBytes(queueJob, offsetof(New, jobFileHandle), entry, OLD_KEPT_HANDLE_OFFSET, 4);

    copyBytes(queueJob, offsetof(New, clientID), entry, offsetof(Old, clientID), 4);
    copyBytes(queueJob, offsetof(New, targetServerID), entry, offsetof(Old, targetServerID), 4);
    copyBytes(queueJob, offsetof(New, targetExecutionTime), entry,
              offsetof(Old, targetExecutionTime), 6);
    copyBytes(queueJob, offsetof(New, jobEntryTime), entry, offsetof(Old, jobEntryTime), 6);
    copyBytes(queueJob, offsetof(New, jobType), entry, offsetof(Old, jobType), 2);
    copyBytes(queueJob, offsetof(New, jobFileName), entry, offsetof(Old, jobFileName), 14);
    copyBytes(queueJob, offsetof(New, servicingServerID), entry, offsetof(Old, servicingServerID),
              4);
    copyBytes(queueJob, offsetof(New, jobDescription), entry, offsetof(Old, jobDescription),
              JOB_TAIL_SIZE);
}
