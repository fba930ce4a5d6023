// Conversion between the older 256-byte wire image of a queue job entry and
// NWQueueJobStruct. Multi-byte fields keep their bytes; one-byte fields widen
// to numbers (byte 0 the value, the rest zero) and narrow back to byte 0.
#include <stddef.h>

#include "client/nwclient.h"

namespace {

using New = NWQueueJobStruct;
using Old = OldQueueJobEntry;

// The job description and the client record area, as one block.
constexpr uint16_t JOB_TAIL_SIZE =
    sizeof(NWQueueJobStruct::jobDescription) + sizeof(NWQueueJobStruct::clientRecordArea);
static_assert(JOB_TAIL_SIZE == 202);

// The four bytes of the older six-byte file handle that NWQueueJobStruct keeps;
// offsets 42 and 43 of the older handle are never written.
constexpr size_t OLD_KEPT_HANDLE_OFFSET = offsetof(OldQueueJobEntry, jobFileHandle) + 2;

// One field in both layouts: `shared` bytes that both keep, then `widened`
// bytes of the newer field that are zero in the newer layout (a one-byte
// field widened to a number, the older two-byte job number).
struct FieldPair {
    uint16_t oldOffset;
    uint16_t newOffset;
    uint8_t shared;
    uint8_t widened;
};

constexpr FieldPair FIELDS[] = {
    {offsetof(Old, clientStation), offsetof(New, clientStation), 1, 3},
    {offsetof(Old, clientTask), offsetof(New, clientTask), 1, 3},
    {offsetof(Old, clientID), offsetof(New, clientID), 4, 0},
    {offsetof(Old, targetServerID), offsetof(New, targetServerID), 4, 0},
    {offsetof(Old, jobNumber), offsetof(New, jobNumber), 2, 2},
    {offsetof(Old, jobType), offsetof(New, jobType), 2, 0},
    {offsetof(Old, jobPosition), offsetof(New, jobPosition), 1, 1},
    {offsetof(Old, jobControlFlags), offsetof(New, jobControlFlags), 1, 1},
    {offsetof(Old, servicingServerStation), offsetof(New, servicingServerStation), 1, 3},
    {offsetof(Old, servicingServerTask), offsetof(New, servicingServerTask), 1, 3},
    {offsetof(Old, servicingServerID), offsetof(New, servicingServerID), 4, 0},
    {offsetof(Old, targetExecutionTime), offsetof(New, targetExecutionTime), 6, 0},
    {offsetof(Old, jobEntryTime), offsetof(New, jobEntryTime), 6, 0},
    {offsetof(Old, jobFileName), offsetof(New, jobFileName), 14, 0},
    {OLD_KEPT_HANDLE_OFFSET, offsetof(New, jobFileHandle), 4, 0},
    {offsetof(Old, jobDescription), offsetof(New, jobDescription), JOB_TAIL_SIZE, 0},
};

// Every widened field is exactly as wide as the newer layout makes it.
static_assert(sizeof(New::clientStation) == 4 && sizeof(New::clientTask) == 4 &&
              sizeof(New::jobNumber) == 4 && sizeof(New::jobPosition) == 2 &&
              sizeof(New::jobControlFlags) == 2 && sizeof(New::servicingServerStation) == 4 &&
              sizeof(New::servicingServerTask) == 4);

}  // namespace

void CONVERTQUEUETONWQUEUE(FarPointer queueJob, FarPointer entry) {
    for (const FieldPair& f : FIELDS) {
        const FarPointer to = port::far_add(queueJob, f.newOffset);
        LMOVMEM(port::far_add(entry, f.oldOffset), to, f.shared);
        if (f.widened != 0) LSETMEM(port::far_add(to, f.shared), f.widened, 0);
    }
}

// Byte 0 of each widened field goes back; its other bytes are dropped.
void CONVERTNWQUEUETOQUEUE(FarPointer entry, FarPointer queueJob) {
    for (const FieldPair& f : FIELDS)
        LMOVMEM(port::far_add(queueJob, f.newOffset), port::far_add(entry, f.oldOffset), f.shared);
}
