// nwbridge: answers the resident requester in a DOS machine over its serial
// link with the simulated workstation of a world.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nw_version.h"
#include "tools/common/unknown_option.h"
#include "tools/common/usage_words.h"
#include "tools/nwbridge/bridge_server.h"
#include "tools/nwbridge/ipx_tunnel.h"
#include "tools/nwbridge/link_channel.h"
#include "tools/nwbridge/listen_address.h"
#include "tools/nwbridge/token_file.h"
#include "world/world.h"
#include "world/world_keeping.h"

namespace {

namespace stdfs = std::filesystem;

int fail(const std::string& what) {
    std::fprintf(stderr, "nwbridge: %s\n", what.c_str());
    return 1;
}

constexpr const char* kSeeHelp = "Run with --help for more information.";

int usage_error(const std::string& what) {
    std::fprintf(stderr, "nwbridge: %s\n%s\n", what.c_str(), kSeeHelp);
    return 2;
}

// A socket of `type` bound to 127.0.0.1:`port` (0: any free port, which
// `bound` then names); -1 on failure.
int bind_loopback(int type, uint16_t port, uint16_t& bound) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (type == SOCK_DGRAM) {
        // Room for the bursts of several stations.
        const int size = 1 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    bound = ntohs(a.sin_port);
    return fd;
}

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

// "CALLS BYTES" into `file`, replaced whole so that a reader never sees half.
void write_progress(const std::string& file, unsigned calls, uint64_t bytes) {
    const std::string next = file + ".next";
    {
        std::ofstream out(next);
        out << calls << " " << bytes << "\n";
        if (!out) return;
    }
    std::error_code ec;
    stdfs::rename(next, file, ec);
}

struct ServeSettings {
    stdfs::path dir;
    std::string world_text, listen, port_file, token_file, progress_file, trace;
    int accept_seconds = 60, hello_seconds = 60;
    int watchdog_seconds = 10;  // 0: no watchdog
    unsigned stations = 32;     // at once, over IPX
    bool ipx = false;
    std::vector<std::string> packet_faults;
};

// "drop-to-dos:N" and the like; false for anything else.
bool parse_packet_fault(const std::string& text, bridge::PacketFaults& f) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string what = text.substr(0, colon), number = text.substr(colon + 1);
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const auto n = static_cast<unsigned>(std::stoul(number));
    if (n == 0) return false;
    if (what == "drop-to-dos") f.drop_to_dos = n;
    else if (what == "repeat-to-dos") f.repeat_to_dos = n;
    else if (what == "drop-from-dos") f.drop_from_dos = n;
    else if (what == "repeat-from-dos") f.repeat_from_dos = n;
    else return false;
    return true;
}

bool write_port_file(const std::string& port_file, uint16_t bound) {
    if (port_file.empty()) return true;
    std::ofstream out(port_file);
    out << bound << "\n";
    return static_cast<bool>(out);
}

// DOSBox's IPX network: every station that connects, until SIGTERM or SIGINT.
int serve_ipx(const ServeSettings& set, const std::string& token, uint16_t port) {
    uint16_t bound = 0;
    const int fd = bind_loopback(SOCK_DGRAM, port, bound);
    if (fd < 0) return fail(set.listen + ": cannot listen: " + std::strerror(errno));
    struct sigaction stop{};
    stop.sa_handler = request_stop;
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);
    std::printf("listening on 127.0.0.1:%u (IPX tunnel, UDP)\n", bound);
    std::fflush(stdout);
    if (!write_port_file(set.port_file, bound)) {
        ::close(fd);
        return fail("cannot write " + set.port_file);
    }
    bridge::TunnelOptions options;
    options.serve.hello_timeout = std::chrono::seconds(set.hello_seconds);
    options.serve.token = token;
    if (!set.trace.empty()) options.serve.workstation.trace = set.trace;
    options.serve.watchdog = std::chrono::seconds(set.watchdog_seconds);
    options.register_timeout = std::chrono::seconds(set.accept_seconds);
    options.stop = &stop_requested;
    options.max_stations = set.stations;
    for (const std::string& f : set.packet_faults)
        if (!parse_packet_fault(f, options.faults))
            return usage_error("--packet-fault takes drop-to-dos, repeat-to-dos, drop-from-dos or "
                               "repeat-from-dos, a colon and a packet number from 1, not '" +
                               f + "'");
    // One line on standard output per station a kill fault switched off,
    // for the runner to end that station's DOSBox by.
    options.on_switched_off = [](unsigned number) {
        std::printf("switched off station %u\n", number);
        std::fflush(stdout);
    };
    std::mutex progress_mutex;
    auto last_progress = std::chrono::steady_clock::time_point{};
    if (!set.progress_file.empty())
        options.on_progress = [&](unsigned calls, uint64_t bytes) {
            std::lock_guard lock(progress_mutex);
            const auto now = std::chrono::steady_clock::now();
            if (now - last_progress < std::chrono::milliseconds(500)) return;
            last_progress = now;
            write_progress(set.progress_file, calls, bytes);
        };
    const bridge::TunnelResult result = bridge::run_ipx_tunnel(fd, options, [&] {
        return ws::open_world(set.dir);
    });
    ::close(fd);
    if (!result.registered)
        return fail("no DOS machine connected within " + std::to_string(set.accept_seconds) +
                    " s");
    bool ok = true;
    for (std::size_t i = 0; i < result.stations.size(); ++i) {
        const bridge::StationReport& st = result.stations[i];
        if (st.result.switched_off) {
            // Not a failure of the bridge: the world asked for the station to die there.
            std::fprintf(stderr,
                         "nwbridge: station %u: switched off by the world's kill fault after %u "
                         "calls\n",
                         st.number, st.result.calls);
            ok = ok && st.result.failed == 0 && st.result.refused == 0;
            continue;
        }
        // A station the watchdog switched off is a DOSBox that ended or
        // hangs: not a failure of the bridge either.
        std::fprintf(stderr,
                     "nwbridge: station %zu: %s after %u calls (%u failed, %u refused, "
                     "%u answered again, %u memory reads), %llu bytes in, %llu out, %.2f s "
                     "connected\n",
                     static_cast<std::size_t>(st.number),
                     st.result.silenced ? "switched off by the watchdog" : "link closed",
                     st.result.calls, st.result.failed, st.result.refused, st.result.replayed,
                     st.result.reads, static_cast<unsigned long long>(st.bytes_in),
                     static_cast<unsigned long long>(st.bytes_out), st.seconds);
        ok = ok && (st.result.ok || st.result.silenced) && st.result.failed == 0 &&
             st.result.refused == 0;
    }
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
                     result.refused_stations, set.stations);
    return ok ? 0 : 1;
}

int serve(const ServeSettings& set) {
    const stdfs::path& dir = set.dir;
    const std::string& listen = set.listen;
    const std::string& port_file = set.port_file;
    const std::string& progress_file = set.progress_file;
    const std::string& trace = set.trace;
    const int accept_seconds = set.accept_seconds;
    const int hello_seconds = set.hello_seconds;
    const std::optional<uint16_t> port = bridge::parse_listen_address(listen);
    if (!port)
        return usage_error("--listen takes 127.0.0.1:PORT (loopback only), not '" + listen + "'");
    std::string token_error;
    const std::string token = bridge::read_token_file(set.token_file, token_error);
    if (token.empty()) return fail(token_error);
    std::error_code ec;
    if (!stdfs::is_directory(dir, ec))
        return fail(dir.string() + (stdfs::exists(dir, ec) ? ": not a world directory"
                                                           : ": no such world directory"));

    // The world's servers keep each answered change on disk as they answer
    // it, so other programs may use the same world meanwhile.
    ws::World world;
    try {
        world = ws::open_world(dir);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (set.ipx) return serve_ipx(set, token, *port);

    uint16_t bound = 0;
    const int listener = bind_loopback(SOCK_STREAM, *port, bound);
    if (listener < 0) return fail(listen + ": cannot listen: " + std::strerror(errno));
    std::printf("listening on 127.0.0.1:%u\n", bound);
    std::fflush(stdout);
    if (!write_port_file(port_file, bound)) {
        ::close(listener);
        return fail("cannot write " + port_file);
    }

    // A link whose hello lacks the token is refused and the next one taken,
    // so that a process that connects first cannot keep the bridge from the
    // DOS machine it was started for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(accept_seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{listener, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready <= 0) {
            ::close(listener);
            return fail("no DOS machine connected within " + std::to_string(accept_seconds) +
                        " s");
        }
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            ::close(listener);
            return fail(std::string("accept: ") + std::strerror(errno));
        }

        const auto start = std::chrono::steady_clock::now();
        bridge::LinkChannel link(fd);
        bridge::ServeOptions options;
        options.hello_timeout = std::chrono::seconds(hello_seconds);
        options.watchdog = std::chrono::seconds(set.watchdog_seconds);
        options.token = token;
        if (!trace.empty()) options.workstation.trace = trace;
        auto last_progress = std::chrono::steady_clock::time_point{};
        if (!progress_file.empty())
            options.on_call = [&](const bridge::ServeResult& so_far) {
                const auto now = std::chrono::steady_clock::now();
                if (now - last_progress < std::chrono::milliseconds(500)) return;
                last_progress = now;
                write_progress(progress_file, so_far.calls, link.bytes_in() + link.bytes_out());
            };
        const bridge::ServeResult result = bridge::serve_link(link, std::move(world), options);
        if (result.wrong_token) {
            // Refused before the world was used; the next link gets it afresh.
            try {
                world = ws::open_world(dir);
            } catch (const std::exception& e) {
                ::close(listener);
                return fail(e.what());
            }
            continue;
        }
        ::close(listener);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr,
                     "nwbridge: %s after %u calls (%u failed, %u refused, %u memory "
                     "reads), %llu bytes in, %llu out, %.2f s connected\n",
                     result.silenced ? "switched off by the watchdog" : "link closed",
                     result.calls, result.failed, result.refused, result.reads,
                     static_cast<unsigned long long>(link.bytes_in()),
                     static_cast<unsigned long long>(link.bytes_out()), seconds);
        if (result.dropped != 0)
            std::fprintf(stderr, "nwbridge: dropped %u frames that failed the link's check\n",
                         result.dropped);
        return (result.ok || result.silenced) && result.failed == 0 && result.refused == 0 ? 0
                                                                                         : 1;
    }
}
}  // namespace

int main(int argc, char** argv) {
    // A file size limit is a full disk to the stations: write(2) then fails
    // with EFBIG instead of the signal ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{
        "nwbridge: serves a world's simulated workstation to the resident requester in "
        "a DOS machine, over its serial link or DOSBox's IPX network",
        "nwbridge"};
    app.set_version_flag("--version", std::string("nwbridge ") + NW_VERSION);
    app.require_subcommand(1);

    ServeSettings set;
    set.listen = "127.0.0.1:0";
    const char* env_trace = std::getenv("NWTRACE");
    set.trace = env_trace ? env_trace : "";
    std::string& world_dir = set.world_text;
    std::string& listen = set.listen;
    std::string& port_file = set.port_file;
    std::string& token_file = set.token_file;
    std::string& progress_file = set.progress_file;
    std::string& trace = set.trace;
    int& accept_seconds = set.accept_seconds;
    int& hello_seconds = set.hello_seconds;
    CLI::App* s = app.add_subcommand(
        "serve", "Listen on loopback, take one DOS machine's link and serve it until it closes");
    s->add_option("world", world_dir, "World directory")->required();
    s->add_option("--listen", listen, "127.0.0.1:PORT; port 0 picks a free one (printed)")
        ->capture_default_str();
    s->add_option("--packet-fault", set.packet_faults,
                  "With --ipx, for tests: lose or repeat one packet of each station's link, "
                  "WHAT:N with WHAT drop-to-dos, repeat-to-dos, drop-from-dos or "
                  "repeat-from-dos and N counting its packets from 1 (may be repeated)");
    s->add_flag("--ipx", set.ipx,
                "Serve DOSBox's IPX network as its tunnelling server (UDP): every station "
                "that connects, until SIGTERM or SIGINT");
    s->add_option("--port-file", port_file, "Also write the port number into this file");
    s->add_option("--token-file", token_file,
                  "File whose first line is the token the resident must say hello with")
        ->required();
    s->add_option("--progress-file", progress_file,
                  "Keep 'CALLS BYTES' (calls served, bytes moved) in this file while serving");
    s->add_option("--trace", trace, "pcap file of every NCP packet (default: $NWTRACE)");
    s->add_option("--accept-timeout", accept_seconds,
                  "Seconds to wait for the DOS machine (1 to 3600)")
        ->check(tools::whole_number("a number of seconds", 1, 3600))
        ->capture_default_str();
    s->add_option("--hello-timeout", hello_seconds,
                  "Seconds to wait for the resident requester once connected (1 to 3600)")
        ->check(tools::whole_number("a number of seconds", 1, 3600))
        ->capture_default_str();
    s->add_option("--watchdog", set.watchdog_seconds,
                  "Switch off a station nothing has come from for this many seconds between "
                  "calls, releasing what it held (0 to 3600; 0: never)")
        ->check(tools::whole_number("a number of seconds", 0, 3600))
        ->capture_default_str();
    s->add_option("--stations", set.stations,
                  "With --ipx: the stations served at once (1 to 1000); a further one is refused")
        ->check(tools::whole_number("a number of stations", 1, 1000))
        ->capture_default_str();

    if (const auto option = tools::unknown_option(app, argc, argv))
        return usage_error("unknown option " + *option);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage_error(tools::usage_complaint(app, e));
    }
    set.dir = set.world_text;
    return serve(set);
}
