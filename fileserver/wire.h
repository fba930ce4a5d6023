// The byte orders NCP and the DOS records use: get/put of 16- and 32-bit
// values high byte first (be) or low byte first (le) at a byte pointer, and a
// reader and writer of request and reply bytes built on them. The reader never
// reads past its span: a short request sets `ok()` to false and yields zeros
// from then on. The simulated workstation uses the same helpers.
#ifndef NW_FILESERVER_WIRE_H
#define NW_FILESERVER_WIRE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace fileserver::wire {

inline uint16_t get_be16(const uint8_t* in) { return static_cast<uint16_t>(in[0] << 8 | in[1]); }
inline uint16_t get_le16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | in[1] << 8); }
inline uint32_t get_be32(const uint8_t* in) {
    return uint32_t{get_be16(in)} << 16 | get_be16(in + 2);
}
inline uint32_t get_le32(const uint8_t* in) {
    return get_le16(in) | uint32_t{get_le16(in + 2)} << 16;
}
inline void put_be16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v >> 8);
    out[1] = static_cast<uint8_t>(v);
}
inline void put_le16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_be32(uint8_t* out, uint32_t v) {
    put_be16(out, static_cast<uint16_t>(v >> 16));
    put_be16(out + 2, static_cast<uint16_t>(v));
}
inline void put_le32(uint8_t* out, uint32_t v) {
    put_le16(out, static_cast<uint16_t>(v));
    put_le16(out + 2, static_cast<uint16_t>(v >> 16));
}

class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint8_t u8() {
        if (!take(1)) return 0;
        return bytes_[pos_ - 1];
    }
    uint16_t be16() { return take(2) ? get_be16(&bytes_[pos_ - 2]) : 0; }
    uint16_t le16() { return take(2) ? get_le16(&bytes_[pos_ - 2]) : 0; }
    // Two 16-bit reads, as a short request may still hold the first half.
    uint32_t be32() {
        const uint32_t high = be16();
        return high << 16 | be16();
    }
    uint32_t le32() {
        const uint32_t low = le16();
        return low | uint32_t{le16()} << 16;
    }
    std::span<const uint8_t> bytes(std::size_t n) {
        if (!take(n)) return {};
        return bytes_.subspan(pos_ - n, n);
    }
    // A name preceded by its one-byte length.
    std::string_view name() {
        auto b = bytes(u8());
        return {reinterpret_cast<const char*>(b.data()), b.size()};
    }

    std::size_t remaining() const { return ok_ ? bytes_.size() - pos_ : 0; }
    bool ok() const { return ok_; }
    // Every byte was read and none was missing.
    bool done() const { return ok_ && pos_ == bytes_.size(); }

private:
    bool take(std::size_t n) {
        if (!ok_ || bytes_.size() - pos_ < n) {
            ok_ = false;
            return false;
        }
        pos_ += n;
        return true;
    }

    std::span<const uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

    void u8(uint8_t v) { out_.push_back(v); }
    // Each value goes through a local array, a byte at a time: GCC 12 at -O3
    // misreads stores into freshly grown vector memory as overflows.
    void be16(uint16_t v) { append<2>(v, put_be16); }
    void le16(uint16_t v) { append<2>(v, put_le16); }
    void be32(uint32_t v) { append<4>(v, put_be32); }
    void le32(uint32_t v) { append<4>(v, put_le32); }
    void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
    void fill(std::size_t n, uint8_t v) { out_.insert(out_.end(), n, v); }
    // `text` in a field of `width` bytes, NUL-padded; at most width - 1 bytes
    // of text are kept so that the field always ends in a NUL.
    void padded(std::string_view text, std::size_t width) {
        std::size_t n = text.size() < width ? text.size() : width - 1;
        out_.insert(out_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
        zeros(width - n);
    }

private:
    template <std::size_t N, typename Value>
    void append(Value v, void (*put)(uint8_t*, Value)) {
        uint8_t b[N];
        put(b, v);
        for (uint8_t byte : b) out_.push_back(byte);
    }

    std::vector<uint8_t>& out_;
};

}  // namespace fileserver::wire

#endif
