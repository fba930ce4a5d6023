// What the library's own files share and callers never see: the requester
// globals, the connection handle rule, the frame of every function-23
// request, the choice between the older and the newer request formats, and
// the request shape of the queue job calls.
#ifndef NW_CLIENT_LIBRARY_INTERNAL_H
#define NW_CLIENT_LIBRARY_INTERNAL_H

#include <stdint.h>

#include "client/nwclient.h"

// ---------------------------------------------------------------------------
// Library state: one instance per process, zero at program start, filled by
// detection and never reset
// ---------------------------------------------------------------------------

extern uint16_t __NWCallsIsInitialized;
extern uint16_t _NWShellIsLoaded;
extern uint16_t _NWVLMIsLoaded;
extern uint16_t _NWShellState;
extern uint16_t _NWVLMState;
extern FarPointer _NWVLMEntry;
extern uint8_t NWCallsDBCSVector[12];
extern uint16_t _NWInitCalled;
extern uint16_t _NWInitResult;

// ---------------------------------------------------------------------------
// Connection handles
// ---------------------------------------------------------------------------

// Handles 1 to 8 are shell connection IDs, the slots of the shell's tables;
// every handle above them is a VLM handle.
inline constexpr uint16_t LAST_SHELL_CONNECTION_ID = 8;

inline constexpr bool isShellConnectionID(uint16_t connHandle) {
    return static_cast<uint16_t>(connHandle - 1) < LAST_SHELL_CONNECTION_ID;
}

// Each slot of the shell's connection table is 32 bytes; byte 0 says
// whether the slot is in use.
inline constexpr uint16_t SHELL_CONN_ENTRY_SIZE = 32;

// ---------------------------------------------------------------------------
// Function-23 requests
// ---------------------------------------------------------------------------

// The first three bytes of every function-23 request: the length of what
// follows, high byte first, then the subfunction. Every length the library
// sends is counted in 8 bits, so the high byte is 0.
inline constexpr uint16_t FUNCTION_23_HEAD_SIZE = 3;
void putFunction23Head(uint8_t* head, uint8_t length, uint8_t subfunction);

// The function number of the bindery, server, connection and queue calls.
// (A wrapper around NWREQUEST instead would make the DOS build larger.)
inline constexpr uint16_t NCP_FUNCTION_23 = 0x17;

// ---------------------------------------------------------------------------
// Request formats
// ---------------------------------------------------------------------------

// Which of the two request formats a server speaks, by its version number
// (major x 1000 + minor x 10): 2000 to 3109 the older, every other value the
// newer.
inline constexpr uint16_t OLDER_FORMAT_FIRST_VERSION = 2000;
inline constexpr uint16_t NEWER_FORMAT_FIRST_VERSION = 3110;

inline constexpr bool usesOlderRequestFormat(uint16_t serverVersion) {
    return serverVersion >= OLDER_FORMAT_FIRST_VERSION &&
           serverVersion < NEWER_FORMAT_FIRST_VERSION;
}

// Asks the server's version; on success `older` tells the format to use.
uint16_t chooseQueueRequestFormat(uint16_t connHandle, bool& older);

// ---------------------------------------------------------------------------
// Queue job requests: a 3-byte head, the queue ID, the job number
// ---------------------------------------------------------------------------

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
