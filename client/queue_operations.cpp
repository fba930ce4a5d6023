// Queue server operations (NCP 23): attach and detach, list a queue, read a
// job's entry, learn its file's size, finish or abort it. The job calls ask
// the server's version first and speak the older or the newer format by it.
#include <stddef.h>

#include "client/library_internal.h"

namespace {

// Builds function-23 requests for queues and their jobs and brings the replies into one
// caller-side form. Attach and detach send one fixed format. The job calls go through
// chooseQueueRequestFormat, then pick the subfunction, field widths and reply fragments to match.
// Requests that name a job share sendQueueJobRequest, and the list call builds its own. Newer
// lists and entries go straight into the caller's memory, while older ones are received in locals
// and widened after success.
constexpr uint8_t SUBFUNCTION_ATTACH = 0x6F;
constexpr uint8_t SUBFUNCTION_DETACH = 0x70;
constexpr uint8_t SUBFUNCTION_LIST = 0x81;
constexpr uint8_t SUBFUNCTION_OLD_LIST = 0x6B;
constexpr uint8_t SUBFUNCTION_READ_ENTRY = 0x7A;
constexpr uint8_t SUBFUNCTION_OLD_READ_ENTRY = 0x6C;
constexpr uint8_t SUBFUNCTION_FILE_SIZE = 0x87;
constexpr uint8_t SUBFUNCTION_OLD_FILE_SIZE = 0x78;
constexpr uint8_t SUBFUNCTION_FINISH = 0x83;
constexpr uint8_t SUBFUNCTION_OLD_FINISH = 0x72;
constexpr uint8_t SUBFUNCTION_ABORT = 0x84;
constexpr uint8_t SUBFUNCTION_OLD_ABORT = 0x73;

// Job numbers an older-format list reply can carry.
constexpr uint16_t OLD_LIST_MAX_JOBS = 250;

// Attach and detach: the subfunction and the queue ID, no reply.
uint16_t sendQueueOnlyRequest(uint16_t connHandle, uint8_t subfunction, const uint32_t& queueID) {
    uint8_t head[FUNCTION_23_HEAD_SIZE];
    // The length leaves out its own two bytes: 1 for the subfunction and 4 for the queue ID.
    putFunction23Head(head, 5, subfunction);
    RequestFragment request[2];
    request[0] = RequestFragment{toFarPointer(head), 3};
    // The ID is sent as it lies in memory, with no swap, so callers pass it just as the server
    // supplied it.
    request[1] = RequestFragment{toFarPointer(&queueID), 4};
    return NWREQUEST(connHandle, NCP_FUNCTION_23, 2, toFarPointer(request), 0, FAR_NULL);
}

// Finish and abort: the DOS handle goes first, whatever the server then says.
uint16_t endService(uint16_t connHandle, uint8_t subfunction, uint8_t oldSubfunction,
                    bool withCharge, const uint32_t& queueID, const uint32_t& jobNumber,
                    uint16_t fileHandle) {
    // The result is ignored, so a failed close does not keep the server from hearing that the job
    // has ended. Closing before the version query also releases the handle when that query fails.
    NWDOSCLOSE(fileHandle);
    bool older = false;
    const uint16_t code = chooseQueueRequestFormat(connHandle, older);
    if (code != CC_SUCCESS) return code;
    // Only a finish in the newer format has the four extra bytes. An abort, or a finish to an
    // older server, takes the plain shape.
    const QueueJobRequestKind kind =
        withCharge && !older ? QueueJobRequestKind::WithZeroCharge : QueueJobRequestKind::Plain;
    return sendQueueJobRequest(connHandle, older, older ? oldSubfunction : subfunction, kind,
                               queueID, jobNumber, 0, FAR_NULL);
}

}  // namespace

// Sets older only on success, so callers must return on any other code. Nothing is remembered
// between calls: servicing one job asks for the version again in each call it makes.
uint16_t chooseQueueRequestFormat(uint16_t connHandle, bool& older) {
    uint16_t version = 0;
    const uint16_t code = NWGETFILESERVERVERSION(connHandle, toFarPointer(&version));
    if (code != CC_SUCCESS) return code;
    // 2150 gives true and 3110 false. A version below 2000 also counts as newer.
    older = usesOlderRequestFormat(version);
    return CC_SUCCESS;
}

uint16_t sendQueueJobRequest(uint16_t connHandle, bool older, uint8_t subfunction,
                             QueueJobRequestKind kind, const uint32_t& queueID,
                             const uint32_t& jobNumber, uint16_t numReplyFrags,
                             FarPointer replyFrags) {
    // The older format carries the job number's first two bytes only.
    uint8_t oldJobNumber[2] = {};
    // Copies bytes, not a value. The older list puts a number's two wire bytes first in its slot,
    // so a number with bytes 01 02 00 00 goes back to the server as 01 02.
    LMOVMEM(toFarPointer(&jobNumber), toFarPointer(oldJobNumber), 2);
    const uint8_t zeroCharge[4] = {0, 0, 0, 0};

    // Slot 0 is filled last because the head needs the final length; slot 3 is used only with the
    // zero charge.
    RequestFragment request[4];
    request[1] = RequestFragment{toFarPointer(&queueID), 4};
    uint16_t count = 3;
    uint8_t length;
    if (older) {
        // Subfunction, queue ID and two job number bytes make 7. The two length bytes are not
        // counted, so 9 bytes go out.
        length = 1 + 4 + 2;
        request[2] = RequestFragment{toFarPointer(oldJobNumber), 2};
    } else {
        length = 1 + 4 + 4;
        request[2] = RequestFragment{toFarPointer(&jobNumber), 4};
        // Tested in the newer branch alone; in the older format kind has no effect.
        if (kind == QueueJobRequestKind::WithZeroCharge) {
            // 13 here means 15 bytes sent: a head of 3 and three fields of 4. The length and count
            // must change together with the fragment.
            length = 1 + 4 + 4 + 4;
            request[3] = RequestFragment{toFarPointer(zeroCharge), 4};
            count = 4;
        }
    }
    uint8_t head[FUNCTION_23_HEAD_SIZE];
    putFunction23Head(head, length, subfunction);
    request[0] = RequestFragment{toFarPointer(head), FUNCTION_23_HEAD_SIZE};
    return NWREQUEST(connHandle, NCP_FUNCTION_23, count, toFarPointer(request), numReplyFrags,
                     replyFrags);
}

uint16_t NWATTACHQUEUESERVERTOQUEUE(uint16_t connHandle, uint32_t queueID) {
    return sendQueueOnlyRequest(connHandle, SUBFUNCTION_ATTACH, queueID);
}

uint16_t NWDETACHQUEUESERVERFROMQUEUE(uint16_t connHandle, uint32_t queueID) {
    return sendQueueOnlyRequest(connHandle, SUBFUNCTION_DETACH, queueID);
}

uint16_t NWGETQUEUEJOBLIST2(uint16_t connHandle, uint32_t queueID, uint32_t startPosition,
                            FarPointer jobList) {
    bool older = false;
    uint16_t code = chooseQueueRequestFormat(connHandle, older);
    if (code != CC_SUCCESS) return code;

    // Sized for the newer request, 3 + 4 + 4. The older one uses the first 7 bytes.
    uint8_t request[11];
    const FarPointer requestAddress = toFarPointer(request);
    LMOVMEM(toFarPointer(&queueID), port::far_add(requestAddress, 3), 4);
    // The length is a placeholder until the format branch below sets it.
    RequestFragment requestFragment{requestAddress, 0};

    if (!older) {
        putFunction23Head(request, 9, SUBFUNCTION_LIST);
        LMOVMEM(toFarPointer(&startPosition), port::far_add(requestAddress, 7), 4);
        requestFragment.length = 11;
        // The two counts and up to 125 job numbers, as the server sends them.
        RequestFragment reply{jobList, 508};
        // The reply needs no conversion because QueueJobListReply has the newer wire layout: 8 +
        // 125 x 4 = 508 bytes. The rest of the caller's 1008 bytes is not written.
        return NWREQUEST(connHandle, NCP_FUNCTION_23, 1, toFarPointer(&requestFragment), 1,
                         toFarPointer(&reply));
    }

    // startPosition is left out, so an older server gets the same request whatever position the
    // caller gave.
    putFunction23Head(request, 5, SUBFUNCTION_OLD_LIST);
    requestFragment.length = 7;
    uint8_t wireCount[2];
    uint8_t wireNumbers[2 * OLD_LIST_MAX_JOBS];
    RequestFragment reply[2];
    reply[0] = RequestFragment{toFarPointer(wireCount), 2};
    reply[1] = RequestFragment{toFarPointer(wireNumbers), sizeof(wireNumbers)};
    code = NWREQUEST(connHandle, NCP_FUNCTION_23, 1, toFarPointer(&requestFragment), 2,
                     toFarPointer(reply));
    if (code != CC_SUCCESS) return code;

    // The count arrives high byte first: bytes 00 05 are read as 0x0500 and swapped to 5.
    const uint16_t count = NWWORDSWAP(port::read16(toFarPointer(wireCount)));
    // A count beyond what the reply can hold fills the 250 entries there are;
    // the total still says what the server counted.
    const uint16_t filled = count > OLD_LIST_MAX_JOBS ? OLD_LIST_MAX_JOBS : count;
    const FarPointer list = port::far_add(jobList, offsetof(QueueJobListReply, jobNumberList));
    for (uint16_t i = 0; i < filled; ++i) {
        const FarPointer slot = port::far_add(list, static_cast<uint16_t>(i * 4));
        // The two wire bytes are copied unswapped, so the number can be passed back to the other
        // job calls as it is. Only the counts become host numbers.
        LMOVMEM(port::far_add(toFarPointer(wireNumbers), static_cast<uint16_t>(i * 2)), slot, 2);
        // The caller's memory may hold anything, so the upper half of the four-byte slot has to be
        // cleared.
        port::write16(port::far_add(slot, 2), 0);
    }
    const FarPointer total = port::far_add(jobList, offsetof(QueueJobListReply, totalQueueJobs));
    port::write16(total, count);
    port::write16(port::far_add(total, 2), 0);
    const FarPointer replied =
        port::far_add(jobList, offsetof(QueueJobListReply, replyQueueJobNumbers));
    // Holds the capped number, so a reader looping to it stays within the 250 slots.
    port::write16(replied, filled);
    port::write16(port::far_add(replied, 2), 0);
    return CC_SUCCESS;
}

uint16_t NWFETCHQUEUEJOBENTRY2(uint16_t connHandle, uint32_t queueID, uint32_t jobNumber,
                               FarPointer queueJob) {
    bool older = false;
    uint16_t code = chooseQueueRequestFormat(connHandle, older);
    if (code != CC_SUCCESS) return code;

    if (!older) {
        // Takes the 10 bytes that precede the entry in the reply, so the entry itself starts at
        // byte 0 of queueJob. The contents are dropped.
        uint8_t recordLinks[10];  // in-use word and the neighbouring records
        RequestFragment reply[2];
        reply[0] = RequestFragment{toFarPointer(recordLinks), 10};
        reply[1] = RequestFragment{queueJob, sizeof(NWQueueJobStruct)};
        return sendQueueJobRequest(connHandle, false, SUBFUNCTION_READ_ENTRY,
                                   QueueJobRequestKind::Plain, queueID, jobNumber, 2,
                                   toFarPointer(reply));
    }

    OldQueueJobEntry entry;
    RequestFragment reply{toFarPointer(&entry), sizeof(OldQueueJobEntry)};
    // Reads into the local entry, so a failed request leaves the caller's record as it was.
    code = sendQueueJobRequest(connHandle, true, SUBFUNCTION_OLD_READ_ENTRY,
                               QueueJobRequestKind::Plain, queueID, jobNumber, 1,
                               toFarPointer(&reply));
    if (code != CC_SUCCESS) return code;
    CONVERTQUEUETONWQUEUE(queueJob, toFarPointer(&entry));
    return CC_SUCCESS;
}

uint16_t NWGETQUEUEJOBFILESIZE2(uint16_t connHandle, uint32_t queueID, uint32_t jobNumber,
                                FarPointer fileSize) {
    bool older = false;
    uint16_t code = chooseQueueRequestFormat(connHandle, older);
    if (code != CC_SUCCESS) return code;

    // The queue ID and the job number come back ahead of the size.
    uint8_t echoed[8];
    uint32_t wireSize = 0;
    RequestFragment reply[2];
    // The echo is a 4-byte queue ID plus a job number of 2 or 4 bytes. A wrong length here would
    // make the next fragment start in the middle of the size.
    reply[0] = RequestFragment{toFarPointer(echoed), static_cast<uint16_t>(older ? 6 : 8)};
    reply[1] = RequestFragment{toFarPointer(&wireSize), 4};
    code =
        sendQueueJobRequest(connHandle, older,
                            older ? SUBFUNCTION_OLD_FILE_SIZE : SUBFUNCTION_FILE_SIZE,
                            QueueJobRequestKind::Plain, queueID, jobNumber, 2, toFarPointer(reply));
    if (code != CC_SUCCESS) return code;
    // The size arrives high byte first: bytes 00 00 10 00 are read as 0x00100000 and swapped to
    // 0x1000, 4096 bytes.
    const uint32_t size = NWLONGSWAP(wireSize);
    LMOVMEM(toFarPointer(&size), fileSize, 4);
    return CC_SUCCESS;
}

uint16_t NWFINISHSERVICINGQUEUEJOB2(uint16_t connHandle, uint32_t queueID, uint32_t jobNumber,
                                    uint16_t fileHandle) {
    // true asks for the zero charge, which endService then drops for an older server.
    return endService(connHandle, SUBFUNCTION_FINISH, SUBFUNCTION_OLD_FINISH, true, queueID,
                      jobNumber, fileHandle);
}

uint16_t NWABORTSERVICINGQUEUEJOB2(uint16_t connHandle, uint32_t queueID, uint32_t jobNumber,
                                   uint16_t fileHandle) {
    // false keeps the plain shape in both formats; apart from that and the subfunctions, an abort
    // takes the same steps as a finish.
    return endService(connHandle, SUBFUNCTION_ABORT, SUBFUNCTION_OLD_ABORT, false, queueID,
                      jobNumber, fileHandle);
}
