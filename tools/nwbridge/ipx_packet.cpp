/*
 * Converts between IPX headers and their big-endian bytes in a UDP datagram, and derives node
 * addresses from IPv4 endpoints. Parsing tests the size once, and the byte readers rely on that
 * test. Encoding appends the fields in wire order, and the registration answer is encoded the same
 * way with no data.
 */
#include "tools/nwbridge/ipx_packet.h"

#include <algorithm>
#include <cstring>

namespace bridge {

namespace {

void put16be(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put32be(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint16_t get16be(std::span<const uint8_t> in, std::size_t at) {
    return static_cast<uint16_t>(in[at] << 8 | in[at + 1]);
}

uint32_t get32be(std::span<const uint8_t> in, std::size_t at) {
    return uint32_t{in[at]} << 24 | uint32_t{in[at + 1]} << 16 | uint32_t{in[at + 2]} << 8 |
           in[at + 3];
}

// Reads 12 bytes with no bounds check: network at 0, node at 4, socket at 10. The source address,
// read from offset 18, ends exactly at the 30 bytes parse_ipx has required.
IpxAddress get_address(std::span<const uint8_t> in, std::size_t at) {
    IpxAddress a;
    a.network = get32be(in, at);
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at) + 4, 6, a.node.begin());
    a.socket = get16be(in, at + 10);
    return a;
}

void put_address(std::vector<uint8_t>& out, const IpxAddress& a) {
    put32be(out, a.network);
    out.insert(out.end(), a.node.begin(), a.node.end());
    put16be(out, a.socket);
}

}  // namespace

std::optional<IpxHeader> parse_ipx(std::span<const uint8_t> datagram) {
    if (datagram.size() < kIpxHeaderSize) return std::nullopt;
    IpxHeader h;
    h.length = get16be(datagram, 2);
    if (h.length != datagram.size()) return std::nullopt;
    h.transport_control = datagram[4];
    h.packet_type = datagram[5];
    h.destination = get_address(datagram, 6);
    h.source = get_address(datagram, 18);
    return h;
}

std::vector<uint8_t> encode_ipx(const IpxHeader& header, std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    out.reserve(kIpxHeaderSize + data.size());
    put16be(out, 0xFFFF);  // no checksum
    // Computed from the data, so header.length is ignored: 10 bytes of data give 40.
    put16be(out, static_cast<uint16_t>(kIpxHeaderSize + data.size()));
    out.push_back(header.transport_control);
    out.push_back(header.packet_type);
    put_address(out, header.destination);
    put_address(out, header.source);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

bool is_registration(const IpxHeader& h) {
    // parse_ipx has matched the length to the datagram, so 30 here means that no data follows the
    // header.
    return h.length == kIpxHeaderSize && h.destination.socket == kIpxTunnelSocket &&
           h.destination.node == IpxNode{};
}

std::vector<uint8_t> registration_answer(const IpxNode& station, const IpxNode& server) {
    IpxHeader h;
    h.destination = IpxAddress{0, station, kIpxTunnelSocket};
    h.source = IpxAddress{1, server, kIpxTunnelSocket};
    return encode_ipx(h, {});
}

IpxNode node_of(uint32_t address_be, uint16_t port_be) {
    IpxNode n{};
    // Both values are in network order already, so copying their memory gives the same node on any
    // host: port 213 fills the last two bytes with 00 D5.
    std::memcpy(n.data(), &address_be, 4);
    std::memcpy(n.data() + 4, &port_be, 2);
    return n;
}

}  // namespace bridge
