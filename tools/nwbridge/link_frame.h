// Frames of the link between the resident requester in DOS and the host. A
// frame is
//
//   A5h | type | length (2 bytes) | payload | signature (12 bytes) | check (2 bytes)
//
// with every word low byte first; the length counts the payload and its
// signature (a sequence number and a MAC, link_signing.h). The check is
// CRC-16 (polynomial 1021h, initial value FFFFh, bits not reflected) over
// type, length, payload and signature. The resident's assembly takes its
// frame codes and sizes from here (resident/link_codes.cpp).
#ifndef NW_TOOLS_NWBRIDGE_LINK_FRAME_H
#define NW_TOOLS_NWBRIDGE_LINK_FRAME_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "port/port.h"

namespace bridge {

inline constexpr uint8_t kSync = 0xA5;
inline constexpr uint16_t kProtocolVersion = 4;
// Bytes of memory one READ asks for or one WRITE carries, on either link:
// what one IPX packet holds, so that the resident needs one frame's room.
inline constexpr uint16_t kMaxData = 1371;
// A frame's sequence number (4 bytes) and MAC (8) after its payload.
inline constexpr std::size_t kSignatureSize = 12;
inline constexpr uint16_t kMaxPayload = kMaxData + 8 + kSignatureSize;
inline constexpr std::size_t kFrameOverhead = 6;

enum class FrameType : uint8_t {
    // DOS to host
    Hello = 0x01,  // version, requester area address and length, station, DOS's nonce
    Call = 0x02,   // kind, sequence, registers, the three far-call words
    Data = 0x03,   // the READ's tag, the bytes it asked for
    Abort = 0x04,  // DOS gives up the call in progress; one reason byte
    Keepalive = 0x05,  // DOS is there, between calls; empty, no answer
    // host to DOS
    Welcome = 0x81,  // version, 0 = served or 1 = refused, requester interfaces, WRITEs, host's nonce
    Read = 0x82,     // tag, address, length
    Write = 0x83,    // the call's sequence, address, bytes
    Answer = 0x84,   // status, the call's sequence, registers, WRITE frames sent, changes carried
};

// What a CALL asks the host to do.
enum class CallKind : uint8_t { Int21 = 0x21, Int2f = 0x2F, FarCall = 0xFC };

enum class AnswerStatus : uint8_t { Done = 0, Failed = 1 };

// Unloaded: between calls, NWLINK /U ends the session.
enum class AbortReason : uint8_t { BadFrame = 1, Timeout = 2, OutsideMemory = 3, Unloaded = 4 };

uint16_t crc16(std::span<const uint8_t> bytes, uint16_t crc = 0xFFFF);

struct Frame {
    FrameType type{};
    std::vector<uint8_t> payload;
};

std::vector<uint8_t> encode_frame(FrameType type, std::span<const uint8_t> payload);
// Frames from DOS have types below 80h, frames from the host 80h and above.
inline constexpr bool from_host(FrameType type) { return (static_cast<uint8_t>(type) & 0x80) != 0; }

// One whole frame in `bytes` (a datagram): nothing, with `error` set, when it
// is not exactly one frame with a matching check. The payload keeps its signature.
std::optional<Frame> decode_frame(std::span<const uint8_t> bytes, const char*& error);

// Payloads.
inline constexpr std::size_t kRegistersSize = 20;  // ax bx cx dx si di bp ds es flags
inline constexpr std::size_t kCallSize = 2 + kRegistersSize + 6;  // without memory sent along
inline constexpr std::size_t kAnswerSize = 2 + kRegistersSize + 2;
// Random bytes each side sends in the handshake, from which, with the
// bridge's token, both derive the session's key.
inline constexpr std::size_t kNonceSize = 8;
using Nonce = std::array<uint8_t, kNonceSize>;
inline constexpr std::size_t kWelcomeSize = 6 + kNonceSize;
inline constexpr std::size_t kHelloSize = 9 + kNonceSize;
// The token that proves the resident was started for this bridge; never sent.
inline constexpr std::size_t kMinToken = 16;
inline constexpr std::size_t kMaxToken = 64;

// Bytes of DOS memory at an address: what a call reads, sent along with its
// CALL, or what it changed, carried by its ANSWER. On the link each piece is
// its offset, segment and length, then the bytes.
struct SentMemory {
    port::FarPtr at{};
    std::vector<uint8_t> bytes;  // 1 byte or more
};
inline constexpr std::size_t kPieceHead = 6;

struct Call {
    CallKind kind{};
    port::Registers regs{};
    uint16_t words[3]{};  // far call: caller, module, function; else 0
    // Counts the resident's calls; the answer repeats it, so that a late answer
    // to a call DOS gave up is never taken for the answer to the next one.
    uint8_t sequence = 0;
    // Memory the call reads, sent along with it (a request, a record, the
    // fragment lists and their bytes), so that the host needs no READ for
    // it; empty when none was sent.
    std::vector<SentMemory> sent{};
};

struct Answer {
    AnswerStatus status = AnswerStatus::Failed;
    uint8_t sequence = 0;
    port::Registers regs{};
    uint16_t writes = 0;  // WRITE frames of the call sent before it
    // The call's last changes, carried along instead of in WRITE frames of
    // their own; DOS applies them after the WRITEs.
    std::vector<SentMemory> changes{};
};

struct Hello {
    uint16_t version = 0;
    port::FarPtr area{};  // the requester's own memory in the resident part
    uint16_t area_length = 0;
    uint8_t station = 0;  // the station's number from its command line; 0: none
    Nonce nonce{};        // DOS's half of the session's key
};

struct Welcome {
    bool refused = true;
    uint8_t presents = 0;
    uint16_t writes = 0;  // WRITE frames of the requester area that follow it
    Nonce nonce{};        // the host's half of the session's key
};

void put_registers(std::vector<uint8_t>& out, const port::Registers& r);
port::Registers get_registers(std::span<const uint8_t> in);

std::vector<uint8_t> call_payload(const Call& call);
std::optional<Call> parse_call(std::span<const uint8_t> payload);
std::vector<uint8_t> hello_payload(const Hello& hello);
std::optional<Hello> parse_hello(std::span<const uint8_t> payload);
// `writes`: the WRITE frames of this call, so that DOS knows it has them all;
// `changes`: the pieces of memory the answer carries after them.
std::vector<uint8_t> answer_payload(AnswerStatus status, uint8_t sequence,
                                    const port::Registers& r, uint16_t writes = 0,
                                    std::span<const SentMemory> changes = {});
std::optional<Answer> parse_answer(std::span<const uint8_t> payload);
// Which requester interfaces the resident presents, from the world.
inline constexpr uint8_t kPresentsShell = 0x01;
inline constexpr uint8_t kPresentsVlm = 0x02;
// `writes`: the WRITE frames of the requester area sent after it.
std::vector<uint8_t> welcome_payload(bool refused, uint8_t presents, uint16_t writes = 0,
                                     const Nonce& nonce = {});
std::optional<Welcome> parse_welcome(std::span<const uint8_t> payload);
// A READ's tag comes back with its DATA, so that a stray DATA is never taken
// for the answer to another READ.
std::vector<uint8_t> read_payload(uint8_t tag, port::FarPtr address, uint16_t length);
// DOS applies a WRITE only during the call whose sequence it carries.
std::vector<uint8_t> write_payload(uint8_t sequence, port::FarPtr address,
                                   std::span<const uint8_t> bytes);

}  // namespace bridge

#endif
