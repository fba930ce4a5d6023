#include "tests/bridge/flood_source.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <span>
#include <vector>

#include "tools/nwbridge/link_frame.h"
#include "tools/nwbridge/link_signing.h"

namespace nwtest {

bool flood_source(uint32_t address, unsigned kind, uint16_t tunnel_port,
                  const bridge::IpxNode& station) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(fd);
        return false;
    }
    sockaddr_in tunnel{};
    tunnel.sin_family = AF_INET;
    tunnel.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    tunnel.sin_port = htons(tunnel_port);
    const auto send = [&](std::span<const uint8_t> d) {
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&tunnel), sizeof tunnel);
    };
    bridge::IpxHeader h;
    h.destination.socket = h.source.socket = bridge::kIpxTunnelSocket;
    send(bridge::encode_ipx(h, {}));

    const bridge::IpxNode self = bridge::node_of(a.sin_addr.s_addr, a.sin_port);
    h.source = bridge::IpxAddress{0, self, bridge::kIpxLinkSocket};
    h.destination = bridge::IpxAddress{0, bridge::kIpxBridgeNode, bridge::kIpxLinkSocket};
    const std::vector<uint8_t> junk{1, 2, 3};
    switch (kind % kFloodKinds) {
        case 0: {
            // Signed as NWLINK signs one, with the key of another token.
            const bridge::Hello hello{bridge::kProtocolVersion, {0, 0x9000}, 1024, 0, {}};
            const std::vector<uint8_t> payload =
                bridge::sign_payload(bridge::token_key("0000000000000000"),
                                     bridge::FrameType::Hello, bridge::hello_payload(hello), 0);
            send(bridge::encode_ipx(h, bridge::encode_frame(bridge::FrameType::Hello, payload)));
            break;
        }
        case 1: {
            port::Registers r{};
            r.ax = 0xDC00;
            const bridge::Call call{bridge::CallKind::Int21, r, {}, 1};
            const std::vector<uint8_t> payload =
                bridge::sign_payload(bridge::SipKey{}, bridge::FrameType::Call,
                                     bridge::call_payload(call), 1);
            send(bridge::encode_ipx(h, bridge::encode_frame(bridge::FrameType::Call, payload)));
            break;
        }
        case 2: send(std::vector<uint8_t>(40, 0x5A)); break;
        case 3:
            h.source.node = station;
            send(bridge::encode_ipx(h, junk));
            break;
        case 4:
            h.destination = bridge::IpxAddress{0, station, 0x869C};
            send(bridge::encode_ipx(h, junk));
            break;
    }
    ::close(fd);
    return true;
}

}  // namespace nwtest
