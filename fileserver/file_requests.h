// The layouts of the file requests, written once for the workstation that
// sends them and the file server that reads them:
//   NCP 66 (close file):     reserved byte, 6-byte handle
//   NCP 72 (read from file): reserved byte, 6-byte handle, offset (4 bytes,
//                            high byte first), count (2 bytes, high byte first)
#ifndef NW_FILESERVER_FILE_REQUESTS_H
#define NW_FILESERVER_FILE_REQUESTS_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "fileserver/wire.h"

namespace fileserver {

using SixByteHandle = std::array<uint8_t, 6>;

struct ReadRequest {
    SixByteHandle handle{};
    uint32_t offset = 0;
    uint16_t count = 0;
};

inline constexpr std::size_t kReadRequestSize = 13;
inline constexpr std::size_t kCloseRequestSize = 7;

using ReadRequestBytes = std::array<uint8_t, kReadRequestSize>;

inline void encode_read_request(const ReadRequest& asked, ReadRequestBytes& bytes) {
    bytes[0] = 0;
    std::copy(asked.handle.begin(), asked.handle.end(), bytes.begin() + 1);
    wire::put_be32(bytes.data() + 7, asked.offset);
    wire::put_be16(bytes.data() + 11, asked.count);
}

inline ReadRequestBytes encode_read_request(const ReadRequest& asked) {
    ReadRequestBytes bytes;
    encode_read_request(asked, bytes);
    return bytes;
}

// Nothing when the request is not of the one size it has.
inline std::optional<ReadRequest> decode_read_request(std::span<const uint8_t> bytes) {
    if (bytes.size() != kReadRequestSize) return std::nullopt;
    ReadRequest asked;
    std::copy_n(bytes.begin() + 1, asked.handle.size(), asked.handle.begin());
    asked.offset = wire::get_be32(&bytes[7]);
    asked.count = wire::get_be16(&bytes[11]);
    return asked;
}

inline std::array<uint8_t, kCloseRequestSize> encode_close_request(const SixByteHandle& handle) {
    std::array<uint8_t, kCloseRequestSize> bytes{};
    std::copy(handle.begin(), handle.end(), bytes.begin() + 1);
    return bytes;
}

// The handle to close; nothing when the request is not of the one size it has.
inline std::optional<SixByteHandle> decode_close_request(std::span<const uint8_t> bytes) {
    if (bytes.size() != kCloseRequestSize) return std::nullopt;
    SixByteHandle handle{};
    std::copy_n(bytes.begin() + 1, handle.size(), handle.begin());
    return handle;
}

}  // namespace fileserver

#endif
