// Every frame of the link is signed: after its payload come a sequence
// number (4 bytes, low byte first) and a SipHash-2-4 MAC (8 bytes) over the
// frame's type, length, payload and sequence number, exactly as they travel.
// A HELLO is signed with the token's key and sequence 0: it proves that the
// resident holds the token without sending it. Every other frame is signed
// with the session's key, derived from the token and the nonces of the HELLO
// and the WELCOME, under sequence numbers counted from 1 in each direction.
#ifndef NW_TOOLS_NWBRIDGE_LINK_SIGNING_H
#define NW_TOOLS_NWBRIDGE_LINK_SIGNING_H

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tools/nwbridge/link_frame.h"
#include "tools/nwbridge/siphash.h"

namespace bridge {

// k0 = SipHash(K, 00h | token), k1 = SipHash(K, 01h | token), with K the
// token's first 16 bytes (zeros past a shorter one).
SipKey token_key(std::string_view token);
// k0 = SipHash(T, 02h | dos | host), k1 = SipHash(T, 03h | dos | host).
SipKey session_key(const SipKey& token, const Nonce& dos, const Nonce& host);
// Random bytes from the system; false when it has none to give.
bool random_nonce(Nonce& out);

// The payload with its sequence number and MAC after it.
std::vector<uint8_t> sign_payload(const SipKey& key, FrameType type,
                                  std::span<const uint8_t> payload, uint32_t sequence);
// The sequence number of a signed payload whose MAC matches; nothing otherwise.
std::optional<uint32_t> check_signature(const SipKey& key, FrameType type,
                                        std::span<const uint8_t> signed_payload);

// Whether a HELLO's payload, as it arrived, is signed with the token's key
// under sequence 0: the one test of a resident holding the token.
bool hello_proves_token(const SipKey& token, std::span<const uint8_t> signed_payload);

// A whole frame as it arrived (a datagram's data): a HELLO that proves the
// token, one that does not, or another frame. Only a proven HELLO makes a
// station of its sender; the test comes before anything is kept for it.
enum class HelloCheck { NotHello, Unproven, Proven };
HelloCheck check_hello_frame(std::span<const uint8_t> frame, const SipKey& token);

// The signed payload of a WELCOME that refuses the resident whose HELLO
// (payload as it arrived, proven) this is: signed for the session that the
// HELLO's nonce and a new one of the host's begin, as NWLINK checks it, so
// that it says the host refused it. Nothing for a HELLO that is none.
std::optional<std::vector<uint8_t>> refusing_welcome(const SipKey& token,
                                                     std::span<const uint8_t> signed_hello);

}  // namespace bridge

#endif
