// The link's frame codes and sizes for the resident's assembly, from the
// host's own definitions: compiled to assembly at build time, its .set lines
// become link_codes.inc, which the resident's sources include.
#include "tools/nwbridge/datagram_link.h"
#include "tools/nwbridge/ipx_packet.h"
#include "tools/nwbridge/link_frame.h"

// The "i" constraint demands a value known while compiling, and %c0 prints it bare, without the $
// that marks an immediate, so the line comes out as a plain assembler symbol definition. The cast
// to int lets scoped enumerators and size constants go through the same macro.
#define LINK_CODE(name, value) \
    asm volatile(".set " #name ", %c0" ::"i"(static_cast<int>(value)))

// The definitions appear when this body is compiled; calling it would do nothing. It needs
// external linkage, since an unused static function would be dropped together with its .set lines.
void link_codes() {
    using bridge::FrameType;
    LINK_CODE(FRAME_HELLO, FrameType::Hello);
    LINK_CODE(FRAME_CALL, FrameType::Call);
    LINK_CODE(FRAME_DATA, FrameType::Data);
    LINK_CODE(FRAME_ABORT, FrameType::Abort);
    LINK_CODE(FRAME_KEEPALIVE, FrameType::Keepalive);
    // A reason carried inside an ABORT frame, not a frame type like the codes around it.
    LINK_CODE(ABORT_UNLOADED, bridge::AbortReason::Unloaded);
    LINK_CODE(FRAME_WELCOME, FrameType::Welcome);
    LINK_CODE(FRAME_READ, FrameType::Read);
    LINK_CODE(FRAME_WRITE, FrameType::Write);
    LINK_CODE(FRAME_ANSWER, FrameType::Answer);
    LINK_CODE(SYNC, bridge::kSync);
    LINK_CODE(LINK_VERSION, bridge::kProtocolVersion);
    LINK_CODE(MAX_DATA, bridge::kMaxData);
    LINK_CODE(MAX_PAYLOAD, bridge::kMaxPayload);
    LINK_CODE(FRAME_OVERHEAD, bridge::kFrameOverhead);
    LINK_CODE(SIGNATURE_SIZE, bridge::kSignatureSize);
    LINK_CODE(NONCE_SIZE, bridge::kNonceSize);
    LINK_CODE(CALL_SIZE, bridge::kCallSize);
    LINK_CODE(ANSWER_SIZE, bridge::kAnswerSize);
    LINK_CODE(WELCOME_SIZE, bridge::kWelcomeSize);
    LINK_CODE(HELLO_SIZE, bridge::kHelloSize);
    LINK_CODE(MAX_TOKEN, bridge::kMaxToken);
    LINK_CODE(PRESENTS_SHELL, bridge::kPresentsShell);
    LINK_CODE(PRESENTS_VLM, bridge::kPresentsVlm);
    LINK_CODE(PACKET_MAX, bridge::kIpxPacketMax);
    LINK_CODE(HEADER, bridge::kIpxHeaderSize);
    LINK_CODE(DATAGRAM_MAX_DATA, bridge::kDatagramMaxData);
}
