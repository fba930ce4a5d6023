// Reading request bytes and writing reply bytes in the byte orders NCP uses.
// The reader never reads past its span: a short request sets `ok()` to false
// and yields zeros from then on.
#ifndef NW_FILESERVER_WIRE_H
#define NW_FILESERVER_WIRE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace fs::wire {

class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint8_t u8() {
        if (!take(1)) return 0;
        return bytes_[pos_ - 1];
    }
    uint16_t be16() {
        if (!take(2)) return 0;
        return static_cast<uint16_t>((bytes_[pos_ - 2] << 8) | bytes_[pos_ - 1]);
    }
    uint16_t le16() {
        if (!take(2)) return 0;
        return static_cast<uint16_t>(bytes_[pos_ - 2] | (bytes_[pos_ - 1] << 8));
    }
    uint32_t be32() {
        uint32_t high = be16();
        return (high << 16) | be16();
    }
    uint32_t le32() {
        uint32_t low = le16();
        return low | (static_cast<uint32_t>(le16()) << 16);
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
    void be16(uint16_t v) {
        u8(static_cast<uint8_t>(v >> 8));
        u8(static_cast<uint8_t>(v));
    }
    void le16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void be32(uint32_t v) {
        be16(static_cast<uint16_t>(v >> 16));
        be16(static_cast<uint16_t>(v));
    }
    void le32(uint32_t v) {
        le16(static_cast<uint16_t>(v));
        le16(static_cast<uint16_t>(v >> 16));
    }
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
    std::vector<uint8_t>& out_;
};

}  // namespace fs::wire

#endif
