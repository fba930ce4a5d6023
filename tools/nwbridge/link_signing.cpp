/*
 * Computes and checks the signature that follows a frame's payload, and derives the keys for it.
 * The token is turned into a key that vouches for a HELLO and, mixed with the nonces of both
 * sides, yields the session's key. Signing and checking mirror each other around one MAC function,
 * so a change of byte layout in one must be made in the other. Nothing is kept between calls:
 * whether a sequence number is fresh is left to the caller.
 */
#include "tools/nwbridge/link_signing.h"

#include <algorithm>
#include <array>

#include <sys/random.h>

namespace bridge {

namespace {

uint64_t mac(const SipKey& key, FrameType type, std::span<const uint8_t> payload,
             uint32_t sequence) {
    // The hashed length counts the trailer as well: a 5-byte payload with its 12 bytes of
    // signature goes in as 17, bytes 11h 00h.
    const auto length = static_cast<uint16_t>(payload.size() + kSignatureSize);
    const uint8_t head[3] = {static_cast<uint8_t>(type), static_cast<uint8_t>(length),
                             static_cast<uint8_t>(length >> 8)};
    const uint8_t seq[4] = {static_cast<uint8_t>(sequence), static_cast<uint8_t>(sequence >> 8),
                            static_cast<uint8_t>(sequence >> 16),
                            static_cast<uint8_t>(sequence >> 24)};
    return SipHash(key).add(head).add(payload).add(seq).finish();
}

// The label is hashed ahead of the data, so that the same key and input give a different value for
// each half of a key, and token keys stay apart from session keys.
uint64_t keyed(const SipKey& key, uint8_t label, std::span<const uint8_t> a,
               std::span<const uint8_t> b = {}) {
    const uint8_t l[1] = {label};
    return SipHash(key).add(l).add(a).add(b).finish();
}

}  // namespace

SipKey token_key(std::string_view token) {
    std::array<uint8_t, 16> first{};
    // Only 16 bytes fit this first key, but the whole token is hashed under it below, so later
    // characters still change the result.
    std::copy_n(token.begin(), std::min<std::size_t>(token.size(), 16), first.begin());
    const SipKey k = sip_key(first);
    const std::span<const uint8_t> t(reinterpret_cast<const uint8_t*>(token.data()), token.size());
    return SipKey{keyed(k, 0, t), keyed(k, 1, t)};
}

// The order of the nonces counts: with the two swapped the ends would derive different keys.
SipKey session_key(const SipKey& token, const Nonce& dos, const Nonce& host) {
    return SipKey{keyed(token, 2, dos, host), keyed(token, 3, dos, host)};
}

// A short read is a failure too; `out` may then be partly filled.
bool random_nonce(Nonce& out) {
    return ::getrandom(out.data(), out.size(), 0) == static_cast<ssize_t>(out.size());
}

std::vector<uint8_t> sign_payload(const SipKey& key, FrameType type,
                                  std::span<const uint8_t> payload, uint32_t sequence) {
    std::vector<uint8_t> out(payload.begin(), payload.end());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(sequence >> (8 * i)));
    const uint64_t m = mac(key, type, payload, sequence);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(m >> (8 * i)));
    return out;
}

std::optional<uint32_t> check_signature(const SipKey& key, FrameType type,
                                        std::span<const uint8_t> signed_payload) {
    // Without this test the subtraction below would wrap for a payload shorter than the trailer.
    if (signed_payload.size() < kSignatureSize) return std::nullopt;
    const std::size_t n = signed_payload.size() - kSignatureSize;
    uint32_t sequence = 0;
    for (int i = 0; i < 4; ++i) sequence |= uint32_t{signed_payload[n + i]} << (8 * i);
    const uint64_t expected = mac(key, type, signed_payload.first(n), sequence);
    // Compared in a time that does not depend on where they differ.
    uint8_t diff = 0;
    for (int i = 0; i < 8; ++i)
        diff |= static_cast<uint8_t>(signed_payload[n + 4 + i] ^
                                     static_cast<uint8_t>(expected >> (8 * i)));
    if (diff != 0) return std::nullopt;
    return sequence;
}

bool hello_proves_token(const SipKey& token, std::span<const uint8_t> signed_payload) {
    const std::optional<uint32_t> seq = check_signature(token, FrameType::Hello, signed_payload);
    // A matching MAC under another sequence number is not enough.
    return seq && *seq == 0;
}

HelloCheck check_hello_frame(std::span<const uint8_t> frame, const SipKey& token) {
    const char* error = "";
    const std::optional<Frame> f = decode_frame(frame, error);
    if (!f || f->type != FrameType::Hello) return HelloCheck::NotHello;
    return hello_proves_token(token, f->payload) ? HelloCheck::Proven : HelloCheck::Unproven;
}

std::optional<std::vector<uint8_t>> refusing_welcome(const SipKey& token,
                                                     std::span<const uint8_t> signed_hello) {
    if (signed_hello.size() < kSignatureSize) return std::nullopt;
    const std::optional<Hello> hello =
        parse_hello(signed_hello.first(signed_hello.size() - kSignatureSize));
    if (!hello) return std::nullopt;
    // A refusal begins nothing: a host nonce of zeros when the system has
    // no random bytes does no harm.
    Nonce host{};
    if (!random_nonce(host)) host.fill(0);
    // The host's nonce goes into the key and, readable, into the payload, so that the receiver can
    // derive the same key before it checks the MAC.
    return sign_payload(session_key(token, hello->nonce, host), FrameType::Welcome,
                        welcome_payload(true, 0, 0, host), 1);
}

}  // namespace bridge
