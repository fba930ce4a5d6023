// The frame every NCP function-23 request shares: its head, and the one
// place that names the function number.
#include "client/library_internal.h"

namespace {

constexpr uint16_t NCP_FUNCTION_23 = 0x17;

}  // namespace

void putFunction23Head(uint8_t* head, uint8_t length, uint8_t subfunction) {
    head[0] = 0x00;
    head[1] = length;
    head[2] = subfunction;
}

uint16_t sendFunction23(uint16_t connHandle, uint16_t numReqFrags, FarPointer reqFrags,
                        uint16_t numReplyFrags, FarPointer replyFrags) {
    return NWREQUEST(connHandle, NCP_FUNCTION_23, numReqFrags, reqFrags, numReplyFrags,
                     replyFrags);
}
