/*
 * Runs the UDP side of the bridge: it binds a loopback datagram socket, tells the runner the port,
 * fills in the tunnel's options and hands control to run_ipx_tunnel until that returns. The
 * options carry callbacks into this code for progress and for stations switched off, and the
 * tunnel is also given a way to open the world. A signal handler shares one flag with it, by which
 * SIGTERM and SIGINT ask it to end. The result is then reported station by station on standard
 * error and reduced to an exit status.
 */
#include "tools/nwbridge/serve_ipx.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/nwbridge/bridge_messages.h"
#include "tools/nwbridge/ipx_tunnel.h"
#include "tools/nwbridge/loopback_listener.h"
#include "tools/nwbridge/packet_fault_option.h"
#include "tools/nwbridge/progress_file.h"
#include "world/world_keeping.h"

namespace nwbridge {

namespace {

// Set by SIGTERM or SIGINT: the tunnel ends.
volatile std::sig_atomic_t stop_requested = 0;

// Sets a flag and no more, since little else may be done in a signal handler.
void request_stop(int) { stop_requested = 1; }

// The flags stay zero, without SA_RESTART, so a blocking call that the signal interrupts returns
// with EINTR and does not start over.
void stop_on_signals() {
    struct sigaction stop{};
    stop.sa_handler = request_stop;
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);
}

// The tunnel's options from the settings; the --packet-fault text that is
// not one, if any.
std::optional<std::string> tunnel_options(const ServeSettings& set, const std::string& token,
                                          bridge::TunnelOptions& options) {
    options.serve = link_options(set, token);
    options.register_timeout = std::chrono::seconds(set.accept_seconds);
    options.stop = &stop_requested;
    options.max_stations = set.stations;
    // Each text sets one field, so drop-to-dos:3 and repeat-from-dos:5 both hold, while a second
    // drop-to-dos replaces the first.
    for (const std::string& f : set.packet_faults)
        if (!parse_packet_fault(f, options.faults)) return f;
    // One line on standard output per station a kill fault switched off,
    // for the runner to end that station's DOSBox by.
    options.on_switched_off = [](unsigned number) {
        std::printf("switched off station %u\n", number);
        // Standard output is buffered in full when it goes to a pipe, and without the flush the
        // runner would not see the line in time.
        std::fflush(stdout);
    };
    return std::nullopt;
}

// One station's line; whether it was served without a failure of the bridge.
bool report_station(const bridge::StationReport& st) {
    const bridge::ServeResult& r = st.result;
    if (r.switched_off) {
        // Not a failure of the bridge: the world asked for the station to die there.
        std::fprintf(stderr,
                     "nwbridge: station %u: switched off by the world's kill fault after %u "
                     "calls\n",
                     st.number, r.calls);
        // A station switched off by the world is judged by its failed and refused calls alone,
        // without served_cleanly.
        return r.failed == 0 && r.refused == 0;
    }
    std::fprintf(stderr,
                 "nwbridge: station %zu: %s after %u calls (%u failed, %u refused, "
                 "%u answered again, %u memory reads), %llu bytes in, %llu out, %.2f s "
                 "connected\n",
                 static_cast<std::size_t>(st.number),
                 r.silenced ? "switched off by the watchdog" : "link closed", r.calls, r.failed,
                 r.refused, r.replayed, r.reads, static_cast<unsigned long long>(st.bytes_in),
                 static_cast<unsigned long long>(st.bytes_out), st.seconds);
    return bridge::served_cleanly(r);
}

void report_refusals(const bridge::TunnelResult& result, unsigned max_stations) {
    for (const bridge::StationReport& st : result.stations)
        if (st.result.dropped != 0)
            std::fprintf(stderr,
                         "nwbridge: station %u: dropped %u frames that failed the link's check\n",
                         st.number, st.result.dropped);
    if (result.refused_datagrams != 0)
        std::fprintf(stderr,
                     "nwbridge: %llu datagram%s refused (%u hellos that did not prove the token, "
                     "%u stations beyond the %u served at once)\n",
                     static_cast<unsigned long long>(result.refused_datagrams),
                     result.refused_datagrams == 1 ? "" : "s", result.refused_hellos,
                     result.refused_stations, max_stations);
}

int report_tunnel(const bridge::TunnelResult& result, const ServeSettings& set) {
    if (!result.registered)
        return fail("no DOS machine connected within " + std::to_string(set.accept_seconds) +
                    " s");
    bool ok = true;
    // report_station stands first so that it runs for each station; with `ok` in front, the first
    // bad one would silence the rest.
    for (const bridge::StationReport& st : result.stations) ok = report_station(st) && ok;
    report_refusals(result, set.stations);
    return ok ? 0 : 1;
}

}  // namespace

int serve_ipx(const ServeSettings& set, const std::string& token, uint16_t port) {
    uint16_t bound = 0;
    const int fd = bind_loopback(SOCK_DGRAM, port, bound);
    if (fd < 0) return fail(set.listen + ": cannot listen: " + std::strerror(errno));
    // Ahead of the listening line, so that a runner may send SIGTERM as soon as it has read that
    // line.
    stop_on_signals();
    std::printf("listening on 127.0.0.1:%u (IPX tunnel, UDP)\n", bound);
    std::fflush(stdout);
    if (!write_port_file(set.port_file, bound)) {
        ::close(fd);
        return fail("cannot write " + set.port_file);
    }
    bridge::TunnelOptions options;
    if (const std::optional<std::string> bad = tunnel_options(set, token, options))
        return usage_error("--packet-fault takes drop-to-dos, repeat-to-dos, drop-from-dos or "
                           "repeat-from-dos, a colon and a packet number from 1, not '" +
                           *bad + "'");
    // Lives until the tunnel has returned, as the callback holds a reference to it. An empty path
    // leaves the callback unset.
    ProgressFile progress(set.progress_file);
    if (!set.progress_file.empty())
        options.on_progress = [&progress](unsigned calls, uint64_t bytes) {
            progress.note(calls, bytes);
        };
    // The tunnel gets a way to open the world, not a world: each call opens set.dir afresh.
    const bridge::TunnelResult result =
        bridge::run_ipx_tunnel(fd, options, [&] { return nwworld::open_world(set.dir); });
    ::close(fd);
    return report_tunnel(result, set);
}

}  // namespace nwbridge
