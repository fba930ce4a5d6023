#include "tools/nwbridge/ipx_tunnel.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "tools/nwbridge/datagram_link.h"

namespace bridge {

namespace {

// Datagrams taken from the socket in one call.
constexpr std::size_t kBatch = 64;
// Room for any IPX packet DOSBox sends; a datagram that does not fit is refused.
constexpr std::size_t kDatagramRoom = 2048;
// Nodes the tunnel remembers for a while (stations told it is full, stations
// a kill fault switched off), the oldest forgotten first.
constexpr std::size_t kRememberedNodes = 64;

class NodeMemory {
public:
    bool contains(const IpxNode& node) const {
        return std::find(nodes_.begin(), nodes_.end(), node) != nodes_.end();
    }
    void remove(const IpxNode& node) { std::erase(nodes_, node); }
    // False when it was there already.
    bool add(const IpxNode& node) {
        if (contains(node)) return false;
        if (nodes_.size() == kRememberedNodes) nodes_.pop_front();
        nodes_.push_back(node);
        return true;
    }

private:
    std::deque<IpxNode> nodes_;
};

struct Station {
    sockaddr_in address{};
    IpxNode node{};
    std::unique_ptr<DatagramLink> link;
    std::thread serving;
    StationReport report;
    std::atomic<bool> done{false};
    std::atomic<unsigned> calls{0};  // answered so far, for the progress report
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

// A frame to a station's link socket, as its link sends one.
std::vector<uint8_t> link_packet(const IpxNode& station, FrameType type,
                                 std::span<const uint8_t> payload) {
    IpxHeader h;
    h.packet_type = 4;
    h.destination = IpxAddress{0, station, kIpxLinkSocket};
    h.source = IpxAddress{0, kIpxBridgeNode, kIpxLinkSocket};
    return encode_ipx(h, encode_frame(type, payload));
}

class Tunnel {
public:
    Tunnel(int fd, const TunnelOptions& options, const std::function<ws::World()>& open_world)
        : fd_(fd), options_(options), open_world_(open_world) {
        sockaddr_in self{};
        socklen_t self_length = sizeof self;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &self_length);
        server_node_ = node_of(self.sin_addr.s_addr, self.sin_port);
    }

    TunnelResult run();

private:
    void take(std::span<const uint8_t> datagram, const sockaddr_in& from);
    void take_link_packet(std::span<const uint8_t> datagram, const sockaddr_in& from,
                          const IpxNode& node);
    void pass_on(std::span<const uint8_t> datagram, const IpxHeader& header, const IpxNode& node);
    void begin_station(std::span<const uint8_t> datagram, const sockaddr_in& from,
                       const IpxNode& node);
    // The station's link has ended: its thread is joined and its state goes.
    void retire(std::map<IpxNode, std::unique_ptr<Station>>::iterator it);
    void retire_ended();
    void refuse(const char* why);

    const int fd_;
    const TunnelOptions& options_;
    const std::function<ws::World()>& open_world_;
    IpxNode server_node_{};
    TunnelResult result_;
    std::map<IpxNode, std::unique_ptr<Station>> stations_;
    NodeMemory told_full_, cut_;
    unsigned stations_begun_ = 0;
    unsigned stations_traced_ = 0;
    std::atomic<unsigned> ended_{0};  // stations whose serve has returned
    unsigned retired_ = 0;
    // What the progress report sums, shared with the stations' threads.
    std::mutex progress_mutex_;
    std::vector<const Station*> live_;
    unsigned finished_calls_ = 0;
    uint64_t finished_bytes_ = 0;
};

void Tunnel::refuse(const char* why) {
    if (result_.refused_datagrams++ == 0) {
        std::fprintf(options_.serve.log,
                     "nwbridge: refusing datagrams that are no station's (the first: %s); "
                     "they are counted, not shown\n",
                     why);
        std::fflush(options_.serve.log);
    }
}

TunnelResult Tunnel::run() {
    const auto deadline = std::chrono::steady_clock::now() + options_.register_timeout;
    std::vector<std::array<uint8_t, kDatagramRoom>> buffers(kBatch);
    std::array<iovec, kBatch> parts{};
    std::array<sockaddr_in, kBatch> senders{};
    std::array<mmsghdr, kBatch> messages{};
    bool more = false;  // the last batch was full: the socket may hold more
    while (!(options_.stop && *options_.stop)) {
        retire_ended();
        if (!result_.registered && std::chrono::steady_clock::now() > deadline) break;
        if (!more) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
        }
        for (std::size_t i = 0; i < kBatch; ++i) {
            parts[i] = iovec{buffers[i].data(), buffers[i].size()};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::recvmmsg(fd_, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
        more = n == static_cast<int>(kBatch);
        for (int i = 0; i < n; ++i) {
            const msghdr& m = messages[static_cast<std::size_t>(i)].msg_hdr;
            const sockaddr_in& from = senders[static_cast<std::size_t>(i)];
            if ((m.msg_flags & MSG_TRUNC) != 0 || m.msg_namelen != sizeof from ||
                from.sin_family != AF_INET) {
                refuse("not an IPX packet");
                continue;
            }
            take(std::span<const uint8_t>(buffers[static_cast<std::size_t>(i)].data(),
                                          messages[static_cast<std::size_t>(i)].msg_len),
                 from);
        }
    }

    for (auto& [node, s] : stations_) s->link->close_input();
    while (!stations_.empty()) retire(stations_.begin());
    std::sort(result_.stations.begin(), result_.stations.end(),
              [](const StationReport& a, const StationReport& b) { return a.number < b.number; });
    return result_;
}

void Tunnel::take(std::span<const uint8_t> datagram, const sockaddr_in& from) {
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

void Tunnel::take_link_packet(std::span<const uint8_t> datagram, const sockaddr_in& from,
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

void Tunnel::begin_station(std::span<const uint8_t> datagram, const sockaddr_in& from,
                           const IpxNode& node) {
    const char* error = "";
    const std::optional<Frame> frame = decode_frame(datagram.subspan(kIpxHeaderSize), error);
    if (!frame || frame->type != FrameType::Hello) return refuse("a link packet from no station");
    if (!hello_with_token(*frame, options_.serve.token)) {
        // Answered, so that the resident says why it does not load, and
        // forgotten.
        ++result_.refused_hellos;
        refuse("a hello without this bridge's token");
        send_to(fd_, from, link_packet(node, FrameType::Welcome, welcome_payload(true, 0)));
        return;
    }
    if (stations_.size() >= options_.max_stations) {
        if (told_full_.add(node)) {
            ++result_.refused_stations;
            std::fprintf(options_.serve.log,
                         "nwbridge: station refused: already serving %u stations\n",
                         options_.max_stations);
            std::fflush(options_.serve.log);
        }
        refuse("a hello beyond the stations served at once");
        send_to(fd_, from, link_packet(node, FrameType::Welcome, welcome_payload(true, 0)));
        return;
    }
    auto made = std::make_unique<Station>();
    Station& station = *made;
    station.address = from;
    station.node = node;
    station.report.node = node;
    const int fd = fd_;
    station.link = std::make_unique<DatagramLink>(
        node, [fd, from](std::span<const uint8_t> d) { return send_to(fd, from, d); },
        options_.faults);
    ServeOptions serve = options_.serve;
    serve.station = ++stations_begun_;
    // Each station's packets in a trace of its own: the first station's in
    // the file given, the next ones' beside it.
    std::filesystem::path& trace = serve.workstation.trace;
    if (!trace.empty() && stations_traced_++ > 0)
        trace =
            trace.parent_path() / (trace.stem().string() + "-" + std::to_string(stations_traced_) +
                                   trace.extension().string());
    Station* sp = &station;
    serve.on_call = [this, sp](const ServeResult& so_far) {
        sp->calls = so_far.calls;
        if (!options_.on_progress) return;
        std::lock_guard lock(progress_mutex_);
        unsigned calls = finished_calls_;
        uint64_t bytes = finished_bytes_;
        for (const Station* s : live_) {
            calls += s->calls;
            bytes += s->link->bytes_in() + s->link->bytes_out();
        }
        options_.on_progress(calls, bytes);
    };
    serve.kill_ends_link = true;
    station.start = std::chrono::steady_clock::now();
    station.link->deliver(std::vector<uint8_t>(datagram.begin() + kIpxHeaderSize, datagram.end()));
    {
        std::lock_guard lock(progress_mutex_);
        live_.push_back(sp);
    }
    told_full_.remove(node);
    // The world is read on the station's thread: reading it waits for the
    // world's lock, which another station's request may hold.
    station.serving = std::thread([this, sp, serve] {
        try {
            sp->report.result = serve_link(*sp->link, open_world_(), serve);
        } catch (const std::exception& e) {
            std::fprintf(serve.log, "nwbridge: %s\n", e.what());
            std::fflush(serve.log);
            sp->link->send(FrameType::Welcome, welcome_payload(true, 0));
        }
        if (sp->report.result.switched_off && options_.on_switched_off)
            options_.on_switched_off(sp->report.result.station);
        sp->done = true;
        ++ended_;
    });
    stations_.emplace(node, std::move(made));
    result_.most_stations = std::max(result_.most_stations, stations_.size());
}

void Tunnel::pass_on(std::span<const uint8_t> datagram, const IpxHeader& header,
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

void Tunnel::retire(std::map<IpxNode, std::unique_ptr<Station>>::iterator it) {
    Station& s = *it->second;
    s.serving.join();
    s.report.bytes_in = s.link->bytes_in();
    s.report.bytes_out = s.link->bytes_out();
    s.report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - s.start).count();
    s.report.number = s.report.result.station;
    if (s.report.result.switched_off) cut_.add(s.node);
    result_.stations.push_back(s.report);
    {
        std::lock_guard lock(progress_mutex_);
        std::erase(live_, &s);
        finished_calls_ += s.report.result.calls;
        finished_bytes_ += s.report.bytes_in + s.report.bytes_out;
    }
    if (s.done) ++retired_;
    stations_.erase(it);
}

void Tunnel::retire_ended() {
    if (ended_ == retired_) return;
    for (auto it = stations_.begin(); it != stations_.end();) {
        const auto next = std::next(it);
        if (it->second->done) retire(it);
        it = next;
    }
}

}  // namespace

TunnelResult run_ipx_tunnel(int udp_fd, const TunnelOptions& options,
                            const std::function<ws::World()>& open_world) {
    Tunnel tunnel(udp_fd, options, open_world);
    return tunnel.run();
}

}  // namespace bridge
