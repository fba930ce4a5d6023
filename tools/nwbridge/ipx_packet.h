// IPX packets as DOSBox's IPX tunnel carries them: one packet per UDP
// datagram, the 30-byte IPX header first (words big-endian), then the data.
// A station's node address is its IPv4 address and UDP port as the tunnel's
// server saw them.
#ifndef NW_TOOLS_NWBRIDGE_IPX_PACKET_H
#define NW_TOOLS_NWBRIDGE_IPX_PACKET_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace bridge {

inline constexpr std::size_t kIpxHeaderSize = 30;
// DOSBox's IPX buffer: header and data together.
inline constexpr std::size_t kIpxPacketMax = 1424;
// The socket a station registers on, and DOSBox's ping.
inline constexpr uint16_t kIpxTunnelSocket = 2;
// The socket of the link between NWLINK.COM and nwbridge.
inline constexpr uint16_t kIpxLinkSocket = 0x4E57;

using IpxNode = std::array<uint8_t, 6>;
inline constexpr IpxNode kIpxBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The node nwbridge answers as on the link socket.
inline constexpr IpxNode kIpxBridgeNode{0, 0, 0, 0, 0, 1};

struct IpxAddress {
    uint32_t network = 0;
    IpxNode node{};
    uint16_t socket = 0;
};

struct IpxHeader {
    uint16_t length = 0;  // header and data
    uint8_t transport_control = 0;
    uint8_t packet_type = 0;
    IpxAddress destination;
    IpxAddress source;
};

// Nothing for a datagram shorter than the header or whose length field
// does not match it.
std::optional<IpxHeader> parse_ipx(std::span<const uint8_t> datagram);
std::vector<uint8_t> encode_ipx(const IpxHeader& header, std::span<const uint8_t> data);

// A registration: a bare header to socket 2 of node 0.
bool is_registration(const IpxHeader& header);
// The server's answer to it: the station learns its own node.
std::vector<uint8_t> registration_answer(const IpxNode& station, const IpxNode& server);

// The node of IPv4 address and port, both in network order.
IpxNode node_of(uint32_t address_be, uint16_t port_be);

}  // namespace bridge

#endif
