// SipHash-2-4 with a 64-bit result: a keyed MAC for short messages, two
// compression rounds a block and four to finish. The bytes of the key and
// of the message are read low byte first, as the algorithm defines them.
#ifndef NW_TOOLS_NWBRIDGE_SIPHASH_H
#define NW_TOOLS_NWBRIDGE_SIPHASH_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace bridge {

struct SipKey {
    uint64_t k0 = 0, k1 = 0;
};

// The key from its 16 bytes, k0 from the first eight.
SipKey sip_key(std::span<const uint8_t, 16> bytes);
std::array<uint8_t, 16> sip_key_bytes(const SipKey& key);

// A message that arrives in pieces.
class SipHash {
public:
    explicit SipHash(const SipKey& key);
    SipHash& add(std::span<const uint8_t> bytes);
    uint64_t finish() const;

private:
    void compress(uint64_t m);

    uint64_t v0_, v1_, v2_, v3_;
    uint64_t pending_ = 0;  // the bytes of the block not yet full, low byte first
    std::size_t length_ = 0;
};

uint64_t siphash24(const SipKey& key, std::span<const uint8_t> message);

}  // namespace bridge

#endif
