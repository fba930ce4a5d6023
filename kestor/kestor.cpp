// KESTOR: serves one job of a print queue. It attaches to the queue as its
// server, takes a job, copies the job's file into "printq.out", and finishes
// the job, or aborts it when not every byte reached the file.
//
//   KESTOR <servername> <queue name>
#include <stddef.h>
#include <stdint.h>

#include "client/nwclient.h"
#include "crt/dos_file.h"
#include "crt/format_output.h"
#include "crt/process_exit.h"
#include "crt/text.h"

namespace {

constexpr uint16_t COPY_BUFFER_SIZE = 8192;

// Leaves the queue and ends the run; the server puts back any job this
// station still has in service.
[[noreturn]] void detach_and_exit(uint16_t connHandle, uint32_t queObjectID, uint16_t status) {
    NWDETACHQUEUESERVERFROMQUEUE(connHandle, queObjectID);
    crt::dos_exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    char server[50];
    char queObjectName[50];
    uint16_t connHandle;
    uint16_t connNumber;
    char objectName[50];
    uint32_t objectID;
    uint8_t loginTime[7];
    uint32_t queObjectID;
    uint32_t startPosition = 0;
    QueueJobListReply job;
    NWQueueJobStruct queueJob;
    uint16_t nwfHandle;
    uint32_t fileSize;
    int16_t hout;
    uint8_t buf[COPY_BUFFER_SIZE];
    int16_t cnt;
    int32_t processed;
    uint16_t ccode;

    if (argc != 3 || !crt::copy_text(server, sizeof server, argv[1]) ||
        !crt::copy_text(queObjectName, sizeof queObjectName, argv[2])) {
        crt::print("Usage: KESTOR <servername> <queue name>\n");
        crt::dos_exit(1);
    }
    crt::upper_case_ascii(server);
    crt::upper_case_ascii(queObjectName);

    if (NWCALLSINIT(FAR_NULL, FAR_NULL) != 0) crt::dos_exit(1);
    if (NWGETCONNECTIONHANDLE(toFarPointer(server), 0, toFarPointer(&connHandle), FAR_NULL) != 0)
        crt::dos_exit(1);
    if (NWGETCONNECTIONNUMBER(connHandle, toFarPointer(&connNumber)) != 0) crt::dos_exit(1);
    if (NWGETCONNECTIONINFORMATION(connHandle, connNumber, toFarPointer(objectName), FAR_NULL,
                                   toFarPointer(&objectID), toFarPointer(loginTime)) != 0)
        crt::dos_exit(1);
    if (NWGETOBJECTID(connHandle, toFarPointer(queObjectName), OBJ_TYPE_PRINT_QUEUE,
                      toFarPointer(&queObjectID)) != 0)
        crt::dos_exit(1);

    if (NWATTACHQUEUESERVERTOQUEUE(connHandle, queObjectID) != 0) crt::dos_exit(1);

    if (NWGETQUEUEJOBLIST2(connHandle, queObjectID, startPosition, toFarPointer(&job)) != 0)
        detach_and_exit(connHandle, queObjectID, 1);
    if (job.totalQueueJobs == 0) {
        crt::print("there are no jobs in the print queue");
        detach_and_exit(connHandle, queObjectID, 1);
    }
    if (NWFETCHQUEUEJOBENTRY2(connHandle, queObjectID, job.jobNumberList[0],
                              toFarPointer(&queueJob)) != 0)
        detach_and_exit(connHandle, queObjectID, 1);
    if (NWSERVICEQUEUEJOB2(connHandle, queObjectID, 0, toFarPointer(&queueJob),
                           toFarPointer(&nwfHandle)) != 0)
        detach_and_exit(connHandle, queObjectID, 1);

    // From here on this station has the job in service: every way out aborts
    // or finishes it.
    if (NWGETQUEUEJOBFILESIZE2(connHandle, queObjectID, queueJob.jobNumber,
                               toFarPointer(&fileSize)) != 0) {
        NWABORTSERVICINGQUEUEJOB2(connHandle, queObjectID, queueJob.jobNumber, nwfHandle);
        detach_and_exit(connHandle, queObjectID, 1);
    }

    hout = crt::dos_create_for_writing("printq.out", crt::DOS_ATTRIBUTE_NORMAL);
    if (hout < 0) {
        crt::print("\nFailed.  Could not open output file.");
        NWABORTSERVICINGQUEUEJOB2(connHandle, queObjectID, queueJob.jobNumber, nwfHandle);
        detach_and_exit(connHandle, queObjectID, 1);
    }

    // A short write (a full disk) ends the copy; only the bytes that reached
    // the file count, so the job is then aborted below.
    processed = 0;
    for (;;) {
        cnt = crt::dos_read(nwfHandle, buf, COPY_BUFFER_SIZE);
        if (cnt <= 0) break;
        const int16_t written =
            crt::dos_write(static_cast<uint16_t>(hout), buf, static_cast<uint16_t>(cnt));
        if (written > 0) processed += written;
        if (written != cnt) break;
    }
    crt::dos_close(static_cast<uint16_t>(hout));

    bool finished = false;
    if (static_cast<uint32_t>(processed) < fileSize) {
        crt::print("\nProcessing failure: %ld bytes of %ld processed", processed, fileSize);
        NWABORTSERVICINGQUEUEJOB2(connHandle, queObjectID, queueJob.jobNumber, nwfHandle);
    } else {
        ccode = NWFINISHSERVICINGQUEUEJOB2(connHandle, queObjectID, queueJob.jobNumber, nwfHandle);
        if (ccode != 0) {
            crt::print("\nNWFinishServicingQueueJobAndFile Error: %X\n", ccode);
        } else {
            crt::print("\nProcessed Job successfully:\nJobNum: %ld    size: %ld",
                       queueJob.jobNumber, fileSize);
            finished = true;
        }
    }

    NWDETACHQUEUESERVERFROMQUEUE(connHandle, queObjectID);
    crt::print("\nSuccess\n");
    crt::dos_exit(finished ? 0 : 1);
}
