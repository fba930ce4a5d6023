// NWREQUEST: the one path of every NCP request. Shell connections (and
// handle 0) go to the shell's NCP function, VLM handles to the requester's
// NCP call; either way the reply lands in a local buffer first and is then
// spread over the caller's reply fragments.
#include "client/library_internal.h"

namespace {

constexpr uint16_t FRAGMENT_SIZE = 6;

RequestFragment fragment_at(FarPointer list, uint16_t i) {
    const FarPointer at = port::far_add(list, static_cast<uint16_t>(i * FRAGMENT_SIZE));
    RequestFragment f;
    f.address.offset = port::read16(at);
    f.address.segment = port::read16(port::far_add(at, 2));
    f.length = port::read16(port::far_add(at, 4));
    return f;
}

// Sum of the fragment lengths, or false when it would pass NCP_BUFFER_SIZE.
// Each length is checked against the room left, so a 16-bit wrap of the sum
// cannot hide an overrun.
bool total_fits(FarPointer list, uint16_t count, uint16_t& total) {
    total = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t length = fragment_at(list, i).length;
        if (length > NCP_BUFFER_SIZE - total) return false;
        total = static_cast<uint16_t>(total + length);
    }
    return true;
}

uint16_t send_vlm(uint16_t connHandle, uint16_t function, uint16_t numReqFrags, FarPointer reqFrags,
                  FarPointer replyBuffer, uint16_t replyTotal) {
    // The requester gathers the caller's request list in place and fills the
    // one local reply fragment.
    RequestFragment reply;
    reply.address = replyBuffer;
    reply.length = replyTotal;
    const FarPointer replyList = toFarPointer(&reply);
    RequesterRegs regs{};
    regs.ax = function;
    regs.bx = numReqFrags;
    regs.cx = connHandle;
    regs.dx = 1;
    regs.si = reqFrags.offset;
    regs.ds = reqFrags.segment;
    regs.di = replyList.offset;
    regs.es = replyList.segment;
    return NWVLMREQUEST(0, 0x20, 6, toFarPointer(&regs), REQ_USE_DS | REQ_USE_ES);
}

uint16_t send_shell(uint16_t connHandle, uint16_t function, uint16_t numReqFrags,
                    FarPointer reqFrags, FarPointer requestBuffer, uint16_t requestTotal,
                    FarPointer replyBuffer, uint16_t replyTotal) {
    RequesterRegs regs{};
    const FarPointer block = toFarPointer(&regs);

    // The preferred connection stays set afterwards; its result is not checked.
    regs.ax = 0xF000;
    regs.dx = connHandle;
    NWSHELLREQUEST(block, 0);

    regs = RequesterRegs{};
    if (numReqFrags == 1) {
        const RequestFragment only = fragment_at(reqFrags, 0);
        regs.si = only.address.offset;
        regs.ds = only.address.segment;
        regs.cx = only.length;
    } else {
        uint16_t at = 0;
        for (uint16_t i = 0; i < numReqFrags; ++i) {
            const RequestFragment f = fragment_at(reqFrags, i);
            LMOVMEM(f.address, port::far_add(requestBuffer, at), f.length);
            at = static_cast<uint16_t>(at + f.length);
        }
        regs.si = requestBuffer.offset;
        regs.ds = requestBuffer.segment;
        regs.cx = requestTotal;
    }
    regs.ax = static_cast<uint16_t>(0xF200 | (function & 0xFF));
    regs.di = replyBuffer.offset;
    regs.es = replyBuffer.segment;
    regs.dx = replyTotal;
    NWSHELLREQUEST(block, REQ_USE_DS | REQ_USE_ES);
    // With no shell known (possible only for handle 0) the call is refused
    // and no completion byte comes back.
    if (_NWShellState == 0) return CC_NO_REQUESTER;
    const uint8_t c = lowByte(regs.ax);
    return c == 0 ? CC_SUCCESS : static_cast<uint16_t>(CC_SERVER_ERROR_BASE | c);
}

}  // namespace

uint16_t NWREQUEST(uint16_t connHandle, uint16_t function, uint16_t numReqFrags,
                   FarPointer reqFrags, uint16_t numReplyFrags, FarPointer replyFrags) {
    if (connHandle != 0 && NWISIDINUSE(connHandle) == 0) return CC_CONN_NOT_IN_USE;

    // Fragments that would overrun a local buffer are refused before anything
    // is sent. A single shell request fragment and every VLM request are
    // handed over in place and have no such bound.
    const bool vlm = connHandle > LAST_SHELL_CONNECTION_ID;
    uint16_t replyTotal = 0;
    if (!total_fits(replyFrags, numReplyFrags, replyTotal)) return CC_BAD_PARAMETER;
    uint16_t requestTotal = 0;
    if (!vlm && numReqFrags != 1 && !total_fits(reqFrags, numReqFrags, requestTotal))
        return CC_BAD_PARAMETER;

    uint8_t requestBuffer[NCP_BUFFER_SIZE];
    // Cleared first: a server may answer with fewer bytes than the fragments
    // hold, and what it did not send must reach the caller as zero, not stack.
    uint8_t replyBuffer[NCP_BUFFER_SIZE] = {};
    const FarPointer reply = toFarPointer(replyBuffer);
    uint16_t cc;
    if (vlm) {
        cc = send_vlm(connHandle, function, numReqFrags, reqFrags, reply, replyTotal);
    } else {
        cc = send_shell(connHandle, function, numReqFrags, reqFrags, toFarPointer(requestBuffer),
                        requestTotal, reply, replyTotal);
        if (cc == CC_NO_REQUESTER) return cc;  // nothing was sent
    }

    // Spread after every send, whatever the code.
    uint16_t at = 0;
    for (uint16_t i = 0; i < numReplyFrags; ++i) {
        const RequestFragment f = fragment_at(replyFrags, i);
        LMOVMEM(port::far_add(reply, at), f.address, f.length);
        at = static_cast<uint16_t>(at + f.length);
    }
    return cc;
}
