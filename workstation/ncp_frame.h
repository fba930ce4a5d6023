// One NCP packet as it travels on the cable: Ethernet II, IPX, then the NCP
// request or reply header and its bytes.
#ifndef NW_WORKSTATION_NCP_FRAME_H
#define NW_WORKSTATION_NCP_FRAME_H

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace ws {

struct IpxAddress {
    uint32_t network = 0;
    std::array<uint8_t, 6> node{};
    uint16_t socket = 0;
};

// An address on the cable and in the requesters' tables: network high byte
// first, node, socket high byte first.
inline constexpr std::size_t kIpxAddressSize = 12;
void put_ipx_address(uint8_t* out, const IpxAddress& address);

inline constexpr uint16_t kEtherTypeIpx = 0x8137;
inline constexpr uint8_t kIpxPacketTypeNcp = 17;
inline constexpr uint16_t kNcpSocket = 0x0451;
inline constexpr uint16_t kNcpRequestType = 0x2222;
inline constexpr uint16_t kNcpReplyType = 0x3333;
inline constexpr std::size_t kEthernetHeaderSize = 14;
inline constexpr std::size_t kIpxHeaderSize = 30;

// Header fields shared by a request and its reply; `from` sends this packet.
struct NcpPacket {
    IpxAddress from;
    IpxAddress to;
    uint8_t sequence = 0;
    uint16_t connection = 0;
    uint8_t task = 0;
};

// Request: type 0x2222, sequence, connection low, task, connection high, function, bytes.
std::vector<uint8_t> ncp_request_frame(const NcpPacket& packet, uint8_t function,
                                       std::span<const uint8_t> data);
// Reply: type 0x3333, sequence, connection low, task, connection high,
// completion, connection status, bytes.
std::vector<uint8_t> ncp_reply_frame(const NcpPacket& packet, uint8_t completion,
                                     uint8_t connection_status, std::span<const uint8_t> data);

}  // namespace ws

#endif
