// nwbridge as the tunnelling server of DOSBox's IPX network, on a UDP socket
// of the loopback address. Registrations are answered without keeping
// anything: a station's node is its own address and port, so a packet whose
// source node is not its sender's is refused. A station is made only for a
// HELLO signed with the bridge's token's key, at most so many at once, and ends
// with its link: its workstation serves its link on a thread of its own,
// all on the one world directory (each request takes the world's lock, as
// host programs do). Packets between stations are passed on as the tunnel
// does, never to a station's link socket. Whatever else comes is counted
// and dropped, with one line on the log the first time.
#ifndef NW_TOOLS_NWBRIDGE_IPX_TUNNEL_H
#define NW_TOOLS_NWBRIDGE_IPX_TUNNEL_H

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <vector>

#include "tools/nwbridge/bridge_server.h"
#include "tools/nwbridge/datagram_link.h"
#include "tools/nwbridge/ipx_packet.h"

namespace bridge {

struct TunnelOptions {
    // For every station; the first station's trace goes to the file given,
    // the nth's to the same name with "-n" before its extension.
    ServeOptions serve;
    // Ends with a failure when no station has registered within this.
    std::chrono::milliseconds register_timeout{std::chrono::seconds(60)};
    // Set (by a signal) to end: the links close and each station's serve ends.
    const volatile std::sig_atomic_t* stop = nullptr;
    // Called from the stations' threads after each call answered: every
    // station's calls and link bytes so far.
    std::function<void(unsigned calls, uint64_t bytes)> on_progress;
    PacketFaults faults;  // for every station's link
    // Stations served at once; a proven HELLO beyond them is refused.
    unsigned max_stations = 32;
    // A kill fault of the world ends the station whose call met it, not the
    // tunnel: its link is cut (nothing more of it is heard or passed on) and
    // this is called from its thread with its number, so that its PC can be
    // switched off; the other stations are served on.
    std::function<void(unsigned number)> on_switched_off;
};

struct StationReport {
    IpxNode node{};
    unsigned number = 0;  // its connection table's station number
    ServeResult result;
    uint64_t bytes_in = 0, bytes_out = 0;
    double seconds = 0;
};

struct TunnelResult {
    bool registered = false;  // a station registered in time
    std::vector<StationReport> stations;  // every link served, by number
    // Datagrams that no station took and that were not passed on: not a
    // packet, a source node not its sender's, a link packet from no
    // station but a hello, a refused hello, a station's queue full.
    uint64_t refused_datagrams = 0;
    unsigned refused_hellos = 0;    // hellos that did not prove the token
    unsigned refused_stations = 0;  // proven hellos beyond max_stations
    std::size_t most_stations = 0;  // stations held at once, at most
};

// Serves on `udp_fd` (bound already) until options.stop is set; the receive
// loop never waits on a station. `open_world` gives each station its world,
// on the station's thread (so several at once); it may throw std::exception.
TunnelResult run_ipx_tunnel(int udp_fd, const TunnelOptions& options,
                            const std::function<nwworld::World()>& open_world);

}  // namespace bridge

#endif
