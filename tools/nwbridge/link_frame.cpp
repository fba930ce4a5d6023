/*
 * Turns frames and their payloads into bytes and back. encode_frame wraps a finished payload in
 * sync, type, length and check, and decode_frame undoes this for a datagram; the payload builders
 * and parsers work one level inside, on the payload alone. Builders and parsers share no layout
 * table, so a field added or moved in one must change in its partner and in the size constants.
 * The functions keep no state, and parsers answer malformed input with an empty optional.
 */
#include "tools/nwbridge/link_frame.h"

#include <algorithm>

namespace bridge {

namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Reads two bytes without a bounds check, so callers compare the payload's size with the layout
// first.
uint16_t get16(std::span<const uint8_t> in, std::size_t at) {
    return static_cast<uint16_t>(in[at] | (in[at + 1] << 8));
}

// Pieces of memory back to back: offset, segment, length, the bytes.
void put_pieces(std::vector<uint8_t>& out, std::span<const SentMemory> pieces) {
    for (const SentMemory& m : pieces) {
        put16(out, m.at.offset);
        put16(out, m.at.segment);
        // The length field is one word, so a piece must stay below 64 KiB.
        put16(out, static_cast<uint16_t>(m.bytes.size()));
        out.insert(out.end(), m.bytes.begin(), m.bytes.end());
    }
}

// The pieces from `at` to the end of `payload`; false when one is cut short
// or holds no bytes.
bool parse_pieces(std::span<const uint8_t> payload, std::size_t at, std::vector<SentMemory>& out) {
    while (at < payload.size()) {
        if (payload.size() - at < kPieceHead) return false;
        SentMemory m;
        m.at = port::FarPtr{get16(payload, at), get16(payload, at + 2)};
        const std::size_t length = get16(payload, at + 4);
        at += kPieceHead;
        // Neither subtraction can wrap, as `at` has not passed the end at either test. With 38
        // bytes and `at` 28, the head moves `at` to 34, a length of 4 just fits, and the loop ends
        // at 38.
        if (length == 0 || payload.size() - at < length) return false;
        m.bytes.assign(payload.begin() + static_cast<std::ptrdiff_t>(at),
                       payload.begin() + static_cast<std::ptrdiff_t>(at + length));
        out.push_back(std::move(m));
        at += length;
    }
    return true;
}

}  // namespace

// Passing an earlier result as `crc` continues the check over bytes held elsewhere. Each byte
// enters at the top and leaves bit by bit: from FFFFh, a byte FFh gives 00FFh, whose upper eight
// bits are 0, so eight plain shifts make FF00h.
uint16_t crc16(std::span<const uint8_t> bytes, uint16_t crc) {
    for (uint8_t b : bytes) {
        crc = static_cast<uint16_t>(crc ^ (b << 8));
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::vector<uint8_t> encode_frame(FrameType type, std::span<const uint8_t> payload) {
    std::vector<uint8_t> out;
    out.reserve(payload.size() + kFrameOverhead);
    out.push_back(kSync);
    out.push_back(static_cast<uint8_t>(type));
    put16(out, static_cast<uint16_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    // The sync byte is skipped. The check is computed in full before put16 appends it, so it does
    // not cover itself.
    put16(out, crc16(std::span(out).subspan(1)));
    return out;
}

std::optional<Frame> decode_frame(std::span<const uint8_t> bytes, const char*& error) {
    if (bytes.size() < kFrameOverhead || bytes[0] != kSync) {
        error = "not a frame";
        return std::nullopt;
    }
    const std::size_t length = get16(bytes, 2);
    // A datagram must hold the frame exactly; trailing bytes are refused as well as missing ones.
    if (length > kMaxPayload || bytes.size() != length + kFrameOverhead) {
        error = "frame length does not match the datagram";
        return std::nullopt;
    }
    // With a payload of 3 bytes the frame has 9: the check covers bytes 1 to 6 and stands at 7 and
    // 8.
    if (crc16(bytes.subspan(1, length + 3)) != get16(bytes, length + 4)) {
        error = "frame check does not match";
        return std::nullopt;
    }
    Frame f;
    f.type = static_cast<FrameType>(bytes[1]);
    f.payload.assign(bytes.begin() + 4, bytes.begin() + 4 + static_cast<std::ptrdiff_t>(length));
    return f;
}

void put_registers(std::vector<uint8_t>& out, const port::Registers& r) {
    for (uint16_t v : {r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.bp, r.ds, r.es, r.flags})
        put16(out, v);
}

port::Registers get_registers(std::span<const uint8_t> in) {
    port::Registers r{};
    // The order must match put_registers, as the values carry no names; `in` must hold at least 20
    // bytes.
    uint16_t* fields[] = {&r.ax, &r.bx, &r.cx, &r.dx, &r.si, &r.di, &r.bp, &r.ds, &r.es, &r.flags};
    for (std::size_t i = 0; i < 10; ++i) *fields[i] = get16(in, 2 * i);
    return r;
}

std::vector<uint8_t> call_payload(const Call& call) {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(call.kind));
    out.push_back(call.sequence);
    put_registers(out, call.regs);
    for (uint16_t w : call.words) put16(out, w);
    put_pieces(out, call.sent);
    return out;
}

std::optional<Call> parse_call(std::span<const uint8_t> payload) {
    if (payload.size() < kCallSize) return std::nullopt;
    Call call;
    call.kind = static_cast<CallKind>(payload[0]);
    // The cast accepts any byte, so unknown kinds are turned away here.
    if (call.kind != CallKind::Int21 && call.kind != CallKind::Int2f &&
        call.kind != CallKind::FarCall)
        return std::nullopt;
    call.sequence = payload[1];
    call.regs = get_registers(payload.subspan(2));
    // The words stand at 22, 24 and 26, and pieces begin at 28. A signature must be off the
    // payload by now, or parse_pieces would take it for another piece.
    for (std::size_t i = 0; i < 3; ++i) call.words[i] = get16(payload, 2 + kRegistersSize + 2 * i);
    // Then the pieces of memory sent along, back to back, to the end.
    if (!parse_pieces(payload, kCallSize, call.sent)) return std::nullopt;
    return call;
}

std::vector<uint8_t> hello_payload(const Hello& hello) {
    std::vector<uint8_t> out;
    put16(out, hello.version);
    put16(out, hello.area.offset);
    put16(out, hello.area.segment);
    put16(out, hello.area_length);
    out.push_back(hello.station);
    out.insert(out.end(), hello.nonce.begin(), hello.nonce.end());
    return out;
}

std::optional<Hello> parse_hello(std::span<const uint8_t> payload) {
    // The size must be exactly 17 bytes. The version is passed on unjudged, unlike in
    // parse_welcome.
    if (payload.size() != kHelloSize) return std::nullopt;
    Hello h;
    h.version = get16(payload, 0);
    h.area = port::FarPtr{get16(payload, 2), get16(payload, 4)};
    h.area_length = get16(payload, 6);
    h.station = payload[8];
    std::copy_n(payload.begin() + 9, kNonceSize, h.nonce.begin());
    return h;
}

std::vector<uint8_t> answer_payload(AnswerStatus status, uint8_t sequence,
                                    const port::Registers& r, uint16_t writes,
                                    std::span<const SentMemory> changes) {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(status));
    out.push_back(sequence);
    put_registers(out, r);
    // This count stands at byte 22; the pieces after it are not included in it and run to the
    // payload's end.
    put16(out, writes);
    put_pieces(out, changes);
    return out;
}

std::optional<Answer> parse_answer(std::span<const uint8_t> payload) {
    if (payload.size() < kAnswerSize) return std::nullopt;
    Answer a;
    a.status = static_cast<AnswerStatus>(payload[0]);
    a.sequence = payload[1];
    a.regs = get_registers(payload.subspan(2));
    a.writes = get16(payload, 2 + kRegistersSize);
    if (!parse_pieces(payload, kAnswerSize, a.changes)) return std::nullopt;
    return a;
}

std::vector<uint8_t> welcome_payload(bool refused, uint8_t presents, uint16_t writes,
                                     const Nonce& nonce) {
    std::vector<uint8_t> out;
    put16(out, kProtocolVersion);
    out.push_back(refused ? 1 : 0);
    out.push_back(presents);
    put16(out, writes);
    out.insert(out.end(), nonce.begin(), nonce.end());
    return out;
}

std::optional<Welcome> parse_welcome(std::span<const uint8_t> payload) {
    // The size is tested first, so get16 has its two bytes even when the payload is empty.
    if (payload.size() != kWelcomeSize || get16(payload, 0) != kProtocolVersion)
        return std::nullopt;
    Welcome w;
    w.refused = payload[2] != 0;
    w.presents = payload[3];
    w.writes = get16(payload, 4);
    std::copy_n(payload.begin() + 6, kNonceSize, w.nonce.begin());
    return w;
}

std::vector<uint8_t> read_payload(uint8_t tag, port::FarPtr address, uint16_t length) {
    std::vector<uint8_t> out;
    out.push_back(tag);
    put16(out, address.offset);
    put16(out, address.segment);
    put16(out, length);
    return out;
}

// No length is stored, since the frame's own length gives it. The 5 bytes ahead of the data fit
// the 8 that kMaxPayload allows beside kMaxData.
std::vector<uint8_t> write_payload(uint8_t sequence, port::FarPtr address,
                                   std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    out.push_back(sequence);
    put16(out, address.offset);
    put16(out, address.segment);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

}  // namespace bridge
