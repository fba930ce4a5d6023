// Each datagram's way through the IPX tunnel.
#include <cstdio>
#include <vector>

#include "tools/nwbridge/tunnel_server.h"

namespace bridge {

void TunnelServer::refuse(const char* why) {
    if (result_.refused_datagrams++ == 0) {
        std::fprintf(options_.serve.log,
                     "nwbridge: refusing datagrams that are no station's (the first: %s); "
                     "they are counted, not shown\n",
                     why);
        std::fflush(options_.serve.log);
    }
}

void TunnelServer::take(std::span<const uint8_t> datagram, const sockaddr_in& from) {
    const std::optional<IpxHeader> header = parse_ipx(datagram);
    if (!header) return refuse("not an IPX packet");
    const IpxNode node = node_of(from.sin_addr.s_addr, from.sin_port);
    if (is_registration(*header)) {
        // The station learns its node; nothing is kept.
        result_.registered = true;
        send_to(fd_, from, registration_answer(node, server_node_));
        return;
    }
    // A registered station sends as the node it was told: its own address.
    if (header->source.node != node) return refuse("a source node that is not its sender's");
    // A station switched off by a kill fault: its cable is cut.
    if (cut_.contains(node)) return;
    if (header->destination.socket == kIpxLinkSocket) return take_link_packet(datagram, from, node);
    pass_on(datagram, *header, node);
}

void TunnelServer::take_link_packet(std::span<const uint8_t> datagram, const sockaddr_in& from,
                                    const IpxNode& node) {
    auto it = stations_.find(node);
    if (it != stations_.end() && it->second->done) {
        retire(it);
        if (cut_.contains(node)) return;
        it = stations_.end();
    }
    if (it != stations_.end()) {
        if (!it->second->link->deliver(
                std::vector<uint8_t>(datagram.begin() + kIpxHeaderSize, datagram.end())))
            refuse("a station's own, its queue full");
        return;
    }
    begin_station(datagram, from, node);
}

void TunnelServer::pass_on(std::span<const uint8_t> datagram, const IpxHeader& header,
                           const IpxNode& node) {
    // Only between stations: a packet from anyone else is no station's.
    const auto sender = stations_.find(node);
    if (sender == stations_.end() || sender->second->done)
        return refuse("a packet between stations from no station");
    for (auto& [other_node, other] : stations_) {
        if (other_node == node || other->done) continue;
        if (header.destination.node == kIpxBroadcast || header.destination.node == other_node)
            send_to(fd_, other->address, datagram);
    }
}

}  // namespace bridge
