// The IPX tunnel at work (ipx_tunnel.h): its receive loop and the stations'
// end (ipx_tunnel.cpp), each datagram's way (tunnel_routing.cpp) and the
// start of a station (tunnel_station_start.cpp).
#ifndef NW_TOOLS_NWBRIDGE_TUNNEL_SERVER_H
#define NW_TOOLS_NWBRIDGE_TUNNEL_SERVER_H

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <netinet/in.h>

#include "tools/nwbridge/ipx_tunnel.h"
#include "tools/nwbridge/link_signing.h"
#include "tools/nwbridge/tunnel_progress.h"
#include "tools/nwbridge/tunnel_station.h"

namespace bridge {

class TunnelServer {
public:
    TunnelServer(int fd, const TunnelOptions& options,
                 const std::function<nwworld::World()>& open_world);
    TunnelServer(const TunnelServer&) = delete;
    TunnelServer& operator=(const TunnelServer&) = delete;

    TunnelResult run();

private:
    using Stations = std::map<IpxNode, std::unique_ptr<TunnelStation>>;

    // Each datagram's way: a registration answered, a station's link packet
    // to its link, a packet between stations passed on; the rest refused.
    void take(std::span<const uint8_t> datagram, const sockaddr_in& from);
    void take_link_packet(std::span<const uint8_t> datagram, const sockaddr_in& from,
                          const IpxNode& node);
    void pass_on(std::span<const uint8_t> datagram, const IpxHeader& header, const IpxNode& node);
    // Counted, and said on the log the first time.
    void refuse(const char* why);

    // A station begins with a HELLO that proves the token, while there is room.
    void begin_station(std::span<const uint8_t> datagram, const sockaddr_in& from,
                       const IpxNode& node);
    // The HELLO's payload when the frame is one that proves the token.
    std::optional<std::vector<uint8_t>> proven_hello(std::span<const uint8_t> data);
    void refuse_station(const sockaddr_in& from, const IpxNode& node,
                        const std::vector<uint8_t>& hello);
    ServeOptions station_options(TunnelStation& station);
    void serve_station(TunnelStation& station, const ServeOptions& serve,
                       const std::vector<uint8_t>& hello);

    // The station's link has ended: its thread is joined and its state goes.
    void retire(Stations::iterator it);
    void retire_ended();

    const int fd_;
    const TunnelOptions& options_;
    const std::function<nwworld::World()>& open_world_;
    const SipKey token_;  // the key a HELLO proves the token with
    IpxNode server_node_{};
    TunnelResult result_;
    Stations stations_;
    NodeMemory told_full_, cut_;
    unsigned stations_begun_ = 0;
    unsigned stations_traced_ = 0;
    std::atomic<unsigned> ended_{0};  // stations whose serve has returned
    unsigned retired_ = 0;
    TunnelProgress progress_;  // shared with the stations' threads
};

}  // namespace bridge

#endif
