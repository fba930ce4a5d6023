// What the IPX tunnel keeps of a station it serves, and of the nodes it
// remembers for a while.
#ifndef NW_TOOLS_NWBRIDGE_TUNNEL_STATION_H
#define NW_TOOLS_NWBRIDGE_TUNNEL_STATION_H

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "tools/nwbridge/datagram_link.h"
#include "tools/nwbridge/ipx_packet.h"
#include "tools/nwbridge/ipx_tunnel.h"

namespace bridge {

// Nodes the tunnel remembers for a while (stations told it is full, stations
// a kill fault switched off), the oldest forgotten first.
class NodeMemory {
public:
    static constexpr std::size_t kRemembered = 64;

    bool contains(const IpxNode& node) const;
    void remove(const IpxNode& node);
    // False when it was there already.
    bool add(const IpxNode& node);

private:
    std::deque<IpxNode> nodes_;
};

struct TunnelStation {
    sockaddr_in address{};
    IpxNode node{};
    std::unique_ptr<DatagramLink> link;
    std::thread serving;
    StationReport report;
    std::atomic<bool> done{false};
    std::atomic<unsigned> calls{0};  // answered so far, for the progress report
    std::chrono::steady_clock::time_point start;
};

// One datagram to `to`; false when it did not go whole.
bool send_to(int fd, const sockaddr_in& to, std::span<const uint8_t> datagram);

// A frame to a station's link socket, as its link sends one.
std::vector<uint8_t> link_packet(const IpxNode& station, FrameType type,
                                 std::span<const uint8_t> payload);

}  // namespace bridge

#endif
