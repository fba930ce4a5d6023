/*
 * Builds whole Ethernet frames for NCP requests and replies as byte vectors. Both builders lay
 * down the cable headers, then the NCP fields the two directions share, then their own fields and
 * the data. The IPX length is written before the payload exists, so the header size each builder
 * announces must match the bytes it pushes afterwards.
 */
#include "workstation/ncp_frame.h"

#include <algorithm>

#include "fileserver/wire.h"

namespace ws {

void put_ipx_address(uint8_t* out, const IpxAddress& a) {
    fileserver::wire::put_be32(out, a.network);
    std::copy(a.node.begin(), a.node.end(), out + 4);
    fileserver::wire::put_be16(out + 10, a.socket);
}

namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) { fileserver::wire::Writer(out).be16(v); }

void put_address(std::vector<uint8_t>& out, const IpxAddress& a) {
    // Grown before the pointer is taken, since growing may move the bytes.
    out.resize(out.size() + kIpxAddressSize);
    put_ipx_address(out.data() + out.size() - kIpxAddressSize, a);
}

// Ethernet II and IPX headers for an NCP payload of `ncp_size` bytes.
std::vector<uint8_t> frame_head(const NcpPacket& p, std::size_t ncp_size) {
    std::vector<uint8_t> out;
    out.reserve(kEthernetHeaderSize + kIpxHeaderSize + ncp_size);
    out.insert(out.end(), p.to.node.begin(), p.to.node.end());
    out.insert(out.end(), p.from.node.begin(), p.from.node.end());
    put16(out, kEtherTypeIpx);
    put16(out, 0xFFFF);  // IPX checksum: none
    // Counts the IPX header but not Ethernet's: a request with 13 data bytes gives 30 + 7 + 13 =
    // 50.
    put16(out, static_cast<uint16_t>(kIpxHeaderSize + ncp_size));
    out.push_back(0);  // transport control
    out.push_back(kIpxPacketTypeNcp);
    put_address(out, p.to);
    put_address(out, p.from);
    return out;
}

// The NCP header both directions share: type, sequence, connection low byte,
// task, connection high byte.
void put_ncp_head(std::vector<uint8_t>& out, uint16_t type, const NcpPacket& p) {
    put16(out, type);
    out.push_back(p.sequence);
    out.push_back(static_cast<uint8_t>(p.connection));
    out.push_back(p.task);
    out.push_back(static_cast<uint8_t>(p.connection >> 8));
}

}  // namespace

std::vector<uint8_t> ncp_request_frame(const NcpPacket& p, uint8_t function,
                                       std::span<const uint8_t> data) {
    // Six shared header bytes and the function make 7.
    std::vector<uint8_t> out = frame_head(p, 7 + data.size());
    put_ncp_head(out, kNcpRequestType, p);
    out.push_back(function);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> ncp_reply_frame(const NcpPacket& p, uint8_t completion,
                                     uint8_t connection_status, std::span<const uint8_t> data) {
    // Six shared header bytes, the completion and the connection status make 8.
    std::vector<uint8_t> out = frame_head(p, 8 + data.size());
    put_ncp_head(out, kNcpReplyType, p);
    out.push_back(completion);
    out.push_back(connection_status);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace ws
