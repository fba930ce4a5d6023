// Internal to the queue calls: the format choice and the request shape that
// every job-number call shares (a 3-byte head, the queue ID, the job number).
#ifndef NW_CLIENT_QUEUE_JOB_REQUEST_H
#define NW_CLIENT_QUEUE_JOB_REQUEST_H

#include <stdint.h>

#include "client/nwcalls.h"

// Asks the server's version; on success `older` tells the format to use.
uint16_t chooseQueueRequestFormat(uint16_t connHandle, bool& older);

enum class QueueJobRequestKind : uint8_t {
    Plain,           // subfunction, queue ID, job number
    WithZeroCharge,  // the same, then four zero bytes (the newer finish)
};

// Sends subfunction, queue ID and job number, each parameter from the
// caller's own bytes (the older format sends the job number's first two).
uint16_t sendQueueJobRequest(uint16_t connHandle, bool older, uint8_t subfunction,
                             QueueJobRequestKind kind, const uint32_t& queueID,
                             const uint32_t& jobNumber, uint16_t numReplyFrags,
                             FarPointer replyFrags);

#endif
