// The file requests' one layout, which the workstation writes and the server
// reads: byte for byte, and refused at any other size.
#include "fileserver/file_requests.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The six bytes go on the wire in this order, unswapped, in both requests.
const fileserver::SixByteHandle kHandle{0x35, 0x12, 0x34, 0x12, 0x78, 0x56};

Bytes bytes_of(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

TEST(FileRequests, ReadIsReservedHandleOffsetAndCountHighByteFirst) {
    // Each byte of offset and count differs, so a swapped order shows: 0x01020304 must become 01
    // 02 03 04, and 0x0506 must become 05 06.
    const fileserver::ReadRequest asked{kHandle, 0x01020304, 0x0506};
    const Bytes wire = {0x00, 0x35, 0x12, 0x34, 0x12, 0x78, 0x56,
                        0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    EXPECT_EQ(bytes_of(fileserver::encode_read_request(asked)), wire);

    fileserver::ReadRequestBytes reused;
    reused.fill(0xEE);  // every byte is written, the reserved one too
    fileserver::encode_read_request(asked, reused);
    EXPECT_EQ(bytes_of(reused), wire);

    const auto decoded = fileserver::decode_read_request(wire);
    // Ends the test here on a refusal, since the lines below dereference the result.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->handle, kHandle);
    EXPECT_EQ(decoded->offset, 0x01020304u);
    EXPECT_EQ(decoded->count, 0x0506u);

    // The right size is 1 + 6 + 4 + 2 = 13 bytes. Growing to 14 only appends a zero, so the length
    // alone must cause the refusal.
    for (const std::size_t size : {0u, 12u, 14u}) {
        Bytes other = wire;
        other.resize(size);
        EXPECT_FALSE(fileserver::decode_read_request(other)) << size;
    }
}

TEST(FileRequests, CloseIsReservedAndHandle) {
    const Bytes wire = {0x00, 0x35, 0x12, 0x34, 0x12, 0x78, 0x56};
    EXPECT_EQ(bytes_of(fileserver::encode_close_request(kHandle)), wire);
    const auto decoded = fileserver::decode_close_request(wire);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, kHandle);
    // Empty, one short and one over the 1 + 6 = 7 bytes of a close request.
    for (const std::size_t size : {0u, 6u, 8u}) {
        Bytes other = wire;
        other.resize(size);
        EXPECT_FALSE(fileserver::decode_close_request(other)) << size;
    }
}

}  // namespace
