/*
 * Keeps a bounded memory of nodes without duplicates, and builds and sends the datagrams that
 * carry frames to a station.
 */
#include "tools/nwbridge/tunnel_station.h"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>

namespace bridge {

bool NodeMemory::contains(const IpxNode& node) const {
    return std::find(nodes_.begin(), nodes_.end(), node) != nodes_.end();
}

void NodeMemory::remove(const IpxNode& node) { std::erase(nodes_, node); }

bool NodeMemory::add(const IpxNode& node) {
    if (contains(node)) return false;
    // The 65th node pushes out the oldest. A node added again keeps its old place, because the
    // check above returns first.
    if (nodes_.size() == kRemembered) nodes_.pop_front();
    nodes_.push_back(node);
    return true;
}

bool send_to(int fd, const sockaddr_in& to, std::span<const uint8_t> datagram) {
    for (;;) {
        const ssize_t n = ::sendto(fd, datagram.data(), datagram.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // A signal interrupted the call before anything was sent, so the same datagram is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(datagram.size());
    }
}

std::vector<uint8_t> link_packet(const IpxNode& station, FrameType type,
                                 std::span<const uint8_t> payload) {
    IpxHeader h;
    h.packet_type = 4;
    h.destination = IpxAddress{0, station, kIpxLinkSocket};
    h.source = IpxAddress{0, kIpxBridgeNode, kIpxLinkSocket};
    return encode_ipx(h, encode_frame(type, payload));
}

}  // namespace bridge
