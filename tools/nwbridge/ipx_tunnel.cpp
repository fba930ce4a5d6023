#include "tools/nwbridge/ipx_tunnel.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "tools/nwbridge/datagram_link.h"
#include "tools/nwbridge/link_signing.h"

namespace bridge {

namespace {

struct Station {
    sockaddr_in address{};
    unsigned number = 0;  // from 1, in the order the stations began their links
    std::unique_ptr<DatagramLink> link;  // once it said something on the link socket
    std::thread serving;
    StationReport report;
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point start;
};

bool send_to(int fd, const sockaddr_in& to, std::span<const uint8_t> datagram) {
    for (;;) {
        const ssize_t n = ::sendto(fd, datagram.data(), datagram.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(datagram.size());
    }
}

}  // namespace

TunnelResult run_ipx_tunnel(int udp_fd, const TunnelOptions& options,
                            const std::function<ws::World()>& open_world) {
    TunnelResult result;
    std::map<IpxNode, std::unique_ptr<Station>> stations;
    // What the progress report sums, shared with the stations' threads.
    std::mutex progress_mutex;
    std::map<const Station*, unsigned> calls_now;
    std::vector<const DatagramLink*> links;
    unsigned stations_traced = 0;
    unsigned refused = 0;
    unsigned stations_begun = 0;

    sockaddr_in self{};
    socklen_t self_length = sizeof self;
    ::getsockname(udp_fd, reinterpret_cast<sockaddr*>(&self), &self_length);
    const IpxNode server_node = node_of(self.sin_addr.s_addr, self.sin_port);

    const SipKey token = token_key(options.serve.token);
    const auto deadline = std::chrono::steady_clock::now() + options.register_timeout;
    std::vector<uint8_t> buffer(65536);
    while (!(options.stop && *options.stop)) {
        if (!result.registered && std::chrono::steady_clock::now() > deadline) break;
        pollfd p{udp_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 50);
        if (ready <= 0) continue;
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t n = ::recvfrom(udp_fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n <= 0 || from_length != sizeof from || from.sin_family != AF_INET) continue;
        const std::span<const uint8_t> datagram(buffer.data(), static_cast<std::size_t>(n));
        const std::optional<IpxHeader> header = parse_ipx(datagram);
        if (!header) continue;
        const IpxNode node = node_of(from.sin_addr.s_addr, from.sin_port);

        if (is_registration(*header)) {
            auto& s = stations[node];
            if (!s) {
                s = std::make_unique<Station>();
                s->address = from;
                s->report.node = node;
            }
            result.registered = true;
            send_to(udp_fd, from, registration_answer(node, server_node));
            continue;
        }
        auto it = stations.find(node);
        if (it == stations.end()) continue;  // only registered stations are heard
        Station& station = *it->second;
        // A station switched off by a kill fault: its cable is cut.
        if (station.done && station.report.result.switched_off) continue;

        if (header->destination.socket == kIpxLinkSocket) {
            // Without a link in service, only a HELLO that proves the token
            // begins one: anything else leaves nothing behind.
            if (!station.link || station.done) {
                const HelloCheck hello = check_hello_frame(datagram.subspan(kIpxHeaderSize), token);
                if (hello != HelloCheck::Proven) {
                    if (hello == HelloCheck::Unproven) ++refused;
                    continue;
                }
            }
            if (station.link && station.done) {
                // A link that ended before its resident was welcomed (no
                // hello first, or one without the token) never used the
                // world: the station may say hello again.
                if (station.report.result.welcomed) continue;
                station.serving.join();
                if (station.report.result.wrong_token) ++refused;
                station.report.result = ServeResult{};
                std::lock_guard lock(progress_mutex);
                std::erase(links, station.link.get());
                station.link.reset();
                station.done = false;
            }
            if (!station.link) {
                if (station.number == 0) station.number = ++stations_begun;
                ws::World world;
                try {
                    world = open_world();
                } catch (const std::exception& e) {
                    std::fprintf(options.serve.log, "nwbridge: %s\n", e.what());
                    continue;
                }
                const int fd = udp_fd;
                const sockaddr_in to = station.address;
                station.link = std::make_unique<DatagramLink>(
                    node, [fd, to](std::span<const uint8_t> d) { return send_to(fd, to, d); },
                    options.faults);
                {
                    std::lock_guard lock(progress_mutex);
                    links.push_back(station.link.get());
                }
                ServeOptions serve = options.serve;
                serve.station = station.number;
                // Each station's packets in a trace of its own: the first
                // station's in the file given, the next ones' beside it.
                std::filesystem::path& trace = serve.workstation.trace;
                if (!trace.empty() && stations_traced++ > 0)
                    trace = trace.parent_path() / (trace.stem().string() + "-" +
                                                   std::to_string(stations_traced) +
                                                   trace.extension().string());
                Station* sp = &station;
                serve.on_call = [&, sp](const ServeResult& so_far) {
                    if (!options.on_progress) return;
                    std::lock_guard lock(progress_mutex);
                    calls_now[sp] = so_far.calls;
                    unsigned calls = 0;
                    uint64_t bytes = 0;
                    for (const auto& [s, c] : calls_now) calls += c;
                    for (const DatagramLink* l : links) bytes += l->bytes_in() + l->bytes_out();
                    options.on_progress(calls, bytes);
                };
                serve.kill_ends_link = true;
                station.start = std::chrono::steady_clock::now();
                station.serving = std::thread([sp, serve, &options, w = std::move(world)]() mutable {
                    sp->report.result = serve_link(*sp->link, std::move(w), serve);
                    sp->done = true;
                    if (sp->report.result.switched_off && options.on_switched_off)
                        options.on_switched_off(sp->report.result.station);
                });
            }
            station.link->deliver(std::vector<uint8_t>(datagram.begin() + kIpxHeaderSize,
                                                        datagram.end()));
            continue;
        }

        // Between stations, as the tunnel passes packets on.
        for (auto& [other_node, other] : stations) {
            if (other_node == node) continue;
            if (header->destination.node == kIpxBroadcast || header->destination.node == other_node)
                send_to(udp_fd, other->address, datagram);
        }
    }

    for (auto& [node, s] : stations) {
        if (!s->link) continue;
        s->link->close_input();
        s->serving.join();
        s->report.bytes_in = s->link->bytes_in();
        s->report.bytes_out = s->link->bytes_out();
        s->report.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - s->start).count();
        s->report.number = s->report.result.station;
        result.stations.push_back(s->report);
    }
    std::sort(result.stations.begin(), result.stations.end(),
              [](const StationReport& a, const StationReport& b) { return a.number < b.number; });
    result.refused_hellos = refused;
    return result;
}

}  // namespace bridge
