/*
 * Computes a keyed hash over a message given in one piece or several. add gathers bytes into
 * 8-byte blocks and compresses each full one into the four state words; finish closes the message
 * with its length and yields the result, without changing the object.
 */
#include "tools/nwbridge/siphash.h"

#include <bit>

namespace bridge {

namespace {

uint64_t load64(std::span<const uint8_t> b) {
    uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v |= uint64_t{b[i]} << (8 * i);
    return v;
}

void round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

}  // namespace

SipKey sip_key(std::span<const uint8_t, 16> bytes) {
    return SipKey{load64(bytes.first<8>()), load64(bytes.last<8>())};
}

std::array<uint8_t, 16> sip_key_bytes(const SipKey& key) {
    std::array<uint8_t, 16> out{};
    for (std::size_t i = 0; i < 8; ++i) {
        out[i] = static_cast<uint8_t>(key.k0 >> (8 * i));
        out[8 + i] = static_cast<uint8_t>(key.k1 >> (8 * i));
    }
    return out;
}

SipHash::SipHash(const SipKey& key)
    : v0_(key.k0 ^ 0x736f6d6570736575ULL),
      v1_(key.k1 ^ 0x646f72616e646f6dULL),
      v2_(key.k0 ^ 0x6c7967656e657261ULL),
      v3_(key.k1 ^ 0x7465646279746573ULL) {}

void SipHash::compress(uint64_t m) {
    v3_ ^= m;
    round(v0_, v1_, v2_, v3_);
    round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

// After 3 bytes, a piece of 10 first gives 5 to fill the block, which is compressed; the other 5
// are too few for a block and wait in pending_, with length_ at 13.
SipHash& SipHash::add(std::span<const uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && length_ % 8 != 0) {
        pending_ |= uint64_t{bytes[i++]} << (8 * (length_++ % 8));
        if (length_ % 8 == 0) {
            compress(pending_);
            pending_ = 0;
        }
    }
    for (; bytes.size() - i >= 8; i += 8, length_ += 8) compress(load64(bytes.subspan(i, 8)));
    for (; i < bytes.size(); ++i) pending_ |= uint64_t{bytes[i]} << (8 * (length_++ % 8));
    return *this;
}

// Works on a copy, so more bytes may be added afterwards and finish called again.
uint64_t SipHash::finish() const {
    SipHash last = *this;
    // At most 7 bytes are pending, so the top byte is free for the length modulo 256; a message of
    // 13 bytes puts 13 there.
    last.compress(pending_ | (uint64_t{length_ & 0xFF} << 56));
    last.v2_ ^= 0xFF;
    for (int i = 0; i < 4; ++i) round(last.v0_, last.v1_, last.v2_, last.v3_);
    return last.v0_ ^ last.v1_ ^ last.v2_ ^ last.v3_;
}

uint64_t siphash24(const SipKey& key, std::span<const uint8_t> message) {
    return SipHash(key).add(message).finish();
}

}  // namespace bridge
