// A station of the IPX tunnel begins: its HELLO checked, its link made and
// its workstation served on a thread of its own.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/nwbridge/tunnel_server.h"

namespace bridge {

namespace {

// Each station's packets in a trace of its own: the first station's in the
// file given, the nth's beside it, "-n" before its extension.
std::filesystem::path station_trace(const std::filesystem::path& trace, unsigned nth) {
    if (trace.empty() || nth == 1) return trace;
    return trace.parent_path() /
           (trace.stem().string() + "-" + std::to_string(nth) + trace.extension().string());
}

}  // namespace

void TunnelServer::begin_station(std::span<const uint8_t> datagram, const sockaddr_in& from,
                                 const IpxNode& node) {
    const std::span<const uint8_t> data = datagram.subspan(kIpxHeaderSize);
    const std::optional<std::vector<uint8_t>> hello = proven_hello(data);
    if (!hello) return;
    if (stations_.size() >= options_.max_stations) return refuse_station(from, node, *hello);
    auto made = std::make_unique<TunnelStation>();
    TunnelStation& station = *made;
    station.address = from;
    station.node = node;
    station.report.node = node;
    const int fd = fd_;
    station.link = std::make_unique<DatagramLink>(
        node, [fd, from](std::span<const uint8_t> d) { return send_to(fd, from, d); },
        options_.faults);
    const ServeOptions serve = station_options(station);
    station.start = std::chrono::steady_clock::now();
    station.link->deliver(std::vector<uint8_t>(data.begin(), data.end()));
    progress_.add(station);
    told_full_.remove(node);
    serve_station(station, serve, *hello);
    stations_.emplace(node, std::move(made));
    result_.most_stations = std::max(result_.most_stations, stations_.size());
}

std::optional<std::vector<uint8_t>> TunnelServer::proven_hello(std::span<const uint8_t> data) {
    switch (check_hello_frame(data, token_)) {
        case HelloCheck::NotHello:
            refuse("a link packet from no station");
            return std::nullopt;
        case HelloCheck::Unproven:
            // Not answered: whoever sent it learns nothing, and nothing of
            // it is kept.
            ++result_.refused_hellos;
            refuse("a hello that did not prove this bridge's token");
            return std::nullopt;
        case HelloCheck::Proven: break;
    }
    const char* error = "";
    return decode_frame(data, error)->payload;
}

// A station the host cannot serve is told so, in a WELCOME it can check.
void TunnelServer::refuse_station(const sockaddr_in& from, const IpxNode& node,
                                  const std::vector<uint8_t>& hello) {
    if (told_full_.add(node)) {
        ++result_.refused_stations;
        std::fprintf(options_.serve.log,
                     "nwbridge: station refused: already serving %u stations\n",
                     options_.max_stations);
        std::fflush(options_.serve.log);
    }
    refuse("a hello beyond the stations served at once");
    if (const auto refusal = refusing_welcome(token_, hello))
        send_to(fd_, from, link_packet(node, FrameType::Welcome, *refusal));
}

ServeOptions TunnelServer::station_options(TunnelStation& station) {
    ServeOptions serve = options_.serve;
    serve.station = ++stations_begun_;
    if (!serve.workstation.trace.empty())
        serve.workstation.trace = station_trace(serve.workstation.trace, ++stations_traced_);
    TunnelStation* sp = &station;
    serve.on_call = [this, sp](const ServeResult& so_far) {
        sp->calls = so_far.calls;
        if (options_.on_progress) progress_.report(options_.on_progress);
    };
    serve.kill_ends_link = true;
    return serve;
}

// The world is read on the station's thread: reading it waits for the
// world's lock, which another station's request may hold.
void TunnelServer::serve_station(TunnelStation& station, const ServeOptions& serve,
                                 const std::vector<uint8_t>& hello) {
    TunnelStation* sp = &station;
    station.serving = std::thread([this, sp, serve, hello] {
        try {
            sp->report.result = serve_link(*sp->link, open_world_(), serve);
        } catch (const std::exception& e) {
            std::fprintf(serve.log, "nwbridge: %s\n", e.what());
            std::fflush(serve.log);
            if (const auto refusal = refusing_welcome(token_, hello))
                sp->link->send(FrameType::Welcome, *refusal);
        }
        if (sp->report.result.switched_off && options_.on_switched_off)
            options_.on_switched_off(sp->report.result.station);
        sp->done = true;
        ++ended_;
    });
}

}  // namespace bridge
