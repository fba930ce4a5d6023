// Taking a queue job for service: the server hands out a job with its file
// open, the library gives that file a DOS handle and reads the whole entry.
#include <stddef.h>

#include "client/library_internal.h"

namespace {

constexpr uint8_t SUBFUNCTION_SERVICE = 0x7C;
constexpr uint8_t SUBFUNCTION_OLD_SERVICE = 0x71;

// The service reply stops after servicingServerID.
constexpr uint16_t SERVICE_REPLY_SIZE = offsetof(NWQueueJobStruct, jobDescription);
constexpr uint16_t OLD_SERVICE_REPLY_SIZE = offsetof(OldQueueJobEntry, jobDescription);
static_assert(SERVICE_REPLY_SIZE == 68 && OLD_SERVICE_REPLY_SIZE == 54);

// The access mode the job file's DOS handle is opened with.
constexpr uint8_t JOB_FILE_ACCESS_MODE = 1;

}  // namespace

uint16_t NWSERVICEQUEUEJOB2(uint16_t connHandle, uint32_t queueID, uint16_t targetJobType,
                            FarPointer queueJob, FarPointer fileHandle) {
    bool older = false;
    uint16_t code = chooseQueueRequestFormat(connHandle, older);
    if (code != CC_SUCCESS) return code;

    uint8_t request[9];
    const FarPointer requestAddress = toFarPointer(request);
    putFunction23Head(request, 7, older ? SUBFUNCTION_OLD_SERVICE : SUBFUNCTION_SERVICE);
    LMOVMEM(toFarPointer(&queueID), port::far_add(requestAddress, 3), 4);
    LMOVMEM(toFarPointer(&targetJobType), port::far_add(requestAddress, 7), 2);
    RequestFragment requestFragment{requestAddress, 9};

    OldQueueJobEntry entry;
    uint8_t recordLinks[10];  // in-use word and the neighbouring records
    RequestFragment reply[2];
    uint16_t replyCount;
    if (older) {
        // The reply carries no description or client record area; the
        // caller's survive in the entry until the conversion back.
        CONVERTNWQUEUETOQUEUE(toFarPointer(&entry), queueJob);
        reply[0] = RequestFragment{toFarPointer(&entry), OLD_SERVICE_REPLY_SIZE};
        replyCount = 1;
    } else {
        reply[0] = RequestFragment{toFarPointer(recordLinks), 10};
        reply[1] = RequestFragment{queueJob, SERVICE_REPLY_SIZE};
        replyCount = 2;
    }
    code = NWREQUEST(connHandle, NCP_FUNCTION_23, 1, toFarPointer(&requestFragment), replyCount,
                     toFarPointer(reply));
    if (code != CC_SUCCESS) return code;
    if (older) CONVERTQUEUETONWQUEUE(queueJob, toFarPointer(&entry));

    uint32_t jobNumber = 0;  // filled through far memory below
    LMOVMEM(port::far_add(queueJob, offsetof(NWQueueJobStruct, jobNumber)),
            toFarPointer(&jobNumber), 4);
    uint32_t size = 0;
    code = NWGETQUEUEJOBFILESIZE2(connHandle, queueID, jobNumber, toFarPointer(&size));
    if (code != CC_SUCCESS) return code;

    const FarPointer serverHandle =
        port::far_add(queueJob, offsetof(NWQueueJobStruct, jobFileHandle));
    code = NWCONVERTHANDLE(connHandle, JOB_FILE_ACCESS_MODE, serverHandle, 4, size, fileHandle);
    if (code != CC_SUCCESS) {
        // Without a DOS handle nobody could close the file the server opened.
        NWCLOSEFILE(connHandle, serverHandle, 4);
        return code;
    }

    // The service reply lacked the description and the client record area.
    return NWFETCHQUEUEJOBENTRY2(connHandle, queueID, jobNumber, queueJob);
}
