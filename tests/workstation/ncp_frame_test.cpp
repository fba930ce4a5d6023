/*
 * Compares whole frames, byte for byte, with what the request and reply builders return for fixed
 * addresses. Both take an NcpPacket holding source, destination, sequence, connection and task,
 * and put Ethernet, IPX and NCP headers before the data. A changed field order, width or byte
 * order therefore fails here.
 */
#include <gtest/gtest.h>

#include <vector>

#include "workstation/ncp_frame.h"

namespace {

const ws::IpxAddress kStation{0x00000001, {0x02, 0, 0, 0, 0, 0x01}, 0x4003};
const ws::IpxAddress kServer{0x00000001, {0x02, 0, 0, 0, 0x01, 0x01}, 0x0451};

TEST(NcpFrame, RequestIsEthernetIpxAndNcpHeaderThenBytes) {
    // Connection 0x0105 is split in the NCP header: low byte 05, then the task, then high byte 01.
    const ws::NcpPacket p{kStation, kServer, 0x2A, 0x0105, 1};
    const std::vector<uint8_t> data{0x00, 0x01, 0x11};
    const std::vector<uint8_t> expected{
        0x02, 0,    0,    0,    0x01, 0x01,  // Ethernet destination: the server
        0x02, 0,    0,    0,    0,    0x01,  // Ethernet source: the station
        0x81, 0x37,                          // IPX
        0xFF, 0xFF,                          // checksum
        0x00, 0x28,                          // IPX length: 30 + 7 + 3
        0x00, 0x11,                          // transport control, packet type 17
        0,    0,    0,    1,    0x02, 0,    0,  0, 0x01, 0x01, 0x04, 0x51,  // destination
        0,    0,    0,    1,    0x02, 0,    0,  0, 0,    0x01, 0x40, 0x03,  // source
        0x22, 0x22, 0x2A, 0x05, 0x01, 0x01, 23,                             // NCP request header
        0x00, 0x01, 0x11};
    EXPECT_EQ(ws::ncp_request_frame(p, 23, data), expected);
}

TEST(NcpFrame, ReplyCarriesCompletionAndConnectionStatus) {
    // The addresses swap places, since the server now sends. The reply's NCP header is 8 bytes, so
    // the IPX length is 30 + 8 + 1 = 39, or 0x27.
    const ws::NcpPacket p{kServer, kStation, 0xFF, 0x0005, 1};
    const std::vector<uint8_t> data{0xAB};
    const std::vector<uint8_t> expected{0x02, 0,    0,    0,    0,    0x01, 0x02, 0,    0,
                                        0,    0x01, 0x01, 0x81, 0x37, 0xFF, 0xFF, 0x00, 0x27,
                                        0x00, 0x11, 0,    0,    0,    1,    0x02, 0,    0,
                                        0,    0,    0x01, 0x40, 0x03, 0,    0,    0,    1,
                                        0x02, 0,    0,    0,    0x01, 0x01, 0x04, 0x51, 0x33,
                                        0x33, 0xFF, 0x05, 0x01, 0x00, 0xFC, 0x00, 0xAB};
    // Completion 0xFC comes before the connection status. The 53-byte frame is not padded to
    // Ethernet's minimum.
    EXPECT_EQ(ws::ncp_reply_frame(p, 0xFC, 0, data), expected);
}

}  // namespace
