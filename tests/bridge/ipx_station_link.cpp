#include "tests/bridge/ipx_station_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace nwtest {

namespace {

// What DOSBox's IPXNET CONNECT sends: a bare header to socket 2 of node 0.
std::vector<uint8_t> registration() {
    bridge::IpxHeader h;
    h.destination.socket = bridge::kIpxTunnelSocket;
    h.source.socket = bridge::kIpxTunnelSocket;
    return bridge::encode_ipx(h, {});
}

}  // namespace

IpxStationLink::IpxStationLink(uint16_t tunnel_port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(tunnel_port);
    // Connected: only the tunnel's datagrams come in.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) return;
    const std::vector<uint8_t> hello = registration();
    for (int attempt = 0; attempt < 10 && !registered_; ++attempt) {
        if (::send(fd_, hello.data(), hello.size(), 0) < 0) return;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 500) <= 0) continue;
        std::vector<uint8_t> d(bridge::kIpxPacketMax);
        const ssize_t n = ::recv(fd_, d.data(), d.size(), 0);
        if (n <= 0) continue;
        d.resize(static_cast<std::size_t>(n));
        const auto h = bridge::parse_ipx(d);
        if (!h || h->source.socket != bridge::kIpxTunnelSocket) continue;
        node_ = h->destination.node;
        registered_ = true;
    }
}

IpxStationLink::~IpxStationLink() {
    if (fd_ >= 0) ::close(fd_);
}

bool IpxStationLink::send(bridge::FrameType type, std::span<const uint8_t> payload) {
    bridge::IpxHeader h;
    h.packet_type = 4;
    h.destination = bridge::IpxAddress{0, bridge::kIpxBridgeNode, bridge::kIpxLinkSocket};
    h.source = bridge::IpxAddress{0, node_, bridge::kIpxLinkSocket};
    const std::vector<uint8_t> d = bridge::encode_ipx(h, bridge::encode_frame(type, payload));
    if (::send(fd_, d.data(), d.size(), 0) != static_cast<ssize_t>(d.size())) return false;
    bytes_out_ += d.size();
    ++packets_out_;
    return true;
}

bridge::FrameLink::Received IpxStationLink::receive(std::chrono::milliseconds first_byte) {
    Received r;
    const auto deadline = std::chrono::steady_clock::now() + first_byte;
    std::vector<uint8_t> d(bridge::kIpxPacketMax + 1);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        const int wait =
            first_byte.count() < 0 ? -1 : static_cast<int>(std::max<long>(0, left.count()));
        if (::poll(&p, 1, wait) <= 0) {
            r.status = Status::Timeout;
            r.detail = "no frame within the time limit";
            return r;
        }
        const ssize_t n = ::recv(fd_, d.data(), d.size(), 0);
        if (n <= 0) continue;
        bytes_in_ += static_cast<uint64_t>(n);
        const std::span<const uint8_t> datagram(d.data(), static_cast<std::size_t>(n));
        const auto h = bridge::parse_ipx(datagram);
        if (!h || h->destination.socket != bridge::kIpxLinkSocket) continue;
        ++packets_in_;
        return bridge::received_datagram(datagram.subspan(bridge::kIpxHeaderSize));
    }
}

}  // namespace nwtest
