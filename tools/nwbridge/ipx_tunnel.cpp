/*
 * Runs the receive loop on the calling thread: each round retires the stations that have ended,
 * waits briefly for datagrams and takes each one that has a usable sender. The loop ends when the
 * stop flag is set or nobody registers in time. Every station's thread is then joined before the
 * reports are returned.
 */
#include "tools/nwbridge/ipx_tunnel.h"

#include <algorithm>

#include <poll.h>
#include <sys/socket.h>

#include "tools/nwbridge/datagram_batch.h"
#include "tools/nwbridge/tunnel_server.h"

namespace bridge {

TunnelServer::TunnelServer(int fd, const TunnelOptions& options,
                           const std::function<nwworld::World()>& open_world)
    : fd_(fd), options_(options), open_world_(open_world), token_(token_key(options.serve.token)) {
    sockaddr_in self{};
    socklen_t self_length = sizeof self;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &self_length);
    // The node comes from the socket's own address, so the socket must be bound before this.
    server_node_ = node_of(self.sin_addr.s_addr, self.sin_port);
}

TunnelResult TunnelServer::run() {
    const auto deadline = std::chrono::steady_clock::now() + options_.register_timeout;
    DatagramBatch batch;
    while (!(options_.stop && *options_.stop)) {
        retire_ended();
        // The deadline matters only until the first registration.
        if (!result_.registered && std::chrono::steady_clock::now() > deadline) break;
        // After a full batch more may be waiting, so the poll is skipped. Otherwise it sleeps 50
        // ms at most, which bounds how late a stop or an ended station is noticed.
        if (!batch.full()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
        }
        const std::size_t n = batch.take(fd_);
        for (std::size_t i = 0; i < n; ++i) {
            if (const sockaddr_in* from = batch.sender(i)) take(batch.datagram(i), *from);
            else refuse("not an IPX packet");
        }
    }

    // All links are closed before the first join, so the stations wind down side by side instead
    // of one after another.
    for (auto& [node, s] : stations_) s->link->close_input();
    while (!stations_.empty()) retire(stations_.begin());
    std::sort(result_.stations.begin(), result_.stations.end(),
              [](const StationReport& a, const StationReport& b) { return a.number < b.number; });
    return result_;
}

void TunnelServer::retire(Stations::iterator it) {
    TunnelStation& s = *it->second;
    // The join must come first: the thread uses the link and the station that are read and erased
    // below.
    s.serving.join();
    s.report.bytes_in = s.link->bytes_in();
    s.report.bytes_out = s.link->bytes_out();
    s.report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - s.start).count();
    s.report.number = s.report.result.station;
    if (s.report.result.switched_off) cut_.add(s.node);
    result_.stations.push_back(s.report);
    progress_.finish(s);
    if (s.done) ++retired_;
    stations_.erase(it);
}

void TunnelServer::retire_ended() {
    // Equal counts mean no ended station is left to retire, which spares the walk.
    if (ended_ == retired_) return;
    for (auto it = stations_.begin(); it != stations_.end();) {
        // Retiring erases the entry, so its successor is fetched beforehand.
        const auto next = std::next(it);
        if (it->second->done) retire(it);
        it = next;
    }
}

TunnelResult run_ipx_tunnel(int udp_fd, const TunnelOptions& options,
                            const std::function<nwworld::World()>& open_world) {
    TunnelServer tunnel(udp_fd, options, open_world);
    return tunnel.run();
}

}  // namespace bridge
