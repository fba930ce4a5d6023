// nwbridge: answers the resident requester in a DOS machine over its serial
// link with the simulated workstation of a world.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nw_version.h"
#include "tools/nwbridge/bridge_server.h"
#include "tools/nwbridge/listen_address.h"
#include "world/world.h"
#include "world/world_keeping.h"

namespace {

namespace stdfs = std::filesystem;

int fail(const std::string& what) {
    std::fprintf(stderr, "nwbridge: %s\n", what.c_str());
    return 1;
}

// A listening socket on 127.0.0.1; -1 with a message on failure.
int listen_loopback(uint16_t port, uint16_t& bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    bound = ntohs(a.sin_port);
    return fd;
}

int serve(const stdfs::path& dir, const std::string& listen, const std::string& port_file,
          const std::string& trace, int accept_seconds, int hello_seconds) {
    const std::optional<uint16_t> port = bridge::parse_listen_address(listen);
    if (!port) return fail("--listen takes 127.0.0.1:PORT (loopback only), not '" + listen + "'");
    if (!stdfs::is_directory(dir)) return fail(dir.string() + ": no such world directory");

    // The world's servers keep each answered change on disk as they answer
    // it, so other programs may use the same world meanwhile.
    ws::World world;
    try {
        world = ws::open_world(dir);
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    uint16_t bound = 0;
    const int listener = listen_loopback(*port, bound);
    if (listener < 0) return fail(listen + ": cannot listen: " + std::strerror(errno));
    std::printf("listening on 127.0.0.1:%u\n", bound);
    std::fflush(stdout);
    if (!port_file.empty()) {
        std::ofstream out(port_file);
        out << bound << "\n";
        if (!out) {
            ::close(listener);
            return fail("cannot write " + port_file);
        }
    }

    pollfd p{listener, POLLIN, 0};
    const int ready = ::poll(&p, 1, accept_seconds * 1000);
    if (ready <= 0) {
        ::close(listener);
        return fail("no DOS machine connected within " + std::to_string(accept_seconds) + " s");
    }
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (fd < 0) return fail(std::string("accept: ") + std::strerror(errno));

    const auto start = std::chrono::steady_clock::now();
    bridge::LinkChannel link(fd);
    bridge::ServeOptions options;
    options.hello_timeout = std::chrono::seconds(hello_seconds);
    if (!trace.empty()) options.workstation.trace = trace;
    const bridge::ServeResult result = bridge::serve_link(link, std::move(world), options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr,
                 "nwbridge: link closed after %u calls (%u failed), %llu bytes in, %llu out, "
                 "%.2f s connected\n",
                 result.calls, result.failed, static_cast<unsigned long long>(link.bytes_in()),
                 static_cast<unsigned long long>(link.bytes_out()), seconds);
    return result.ok && result.failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "nwbridge: serves a world's simulated workstation to the resident requester in "
        "a DOS machine over its serial link"};
    app.set_version_flag("--version", std::string("nwbridge ") + NW_VERSION);
    app.require_subcommand(1);

    std::string world_dir, listen = "127.0.0.1:0", port_file;
    const char* env_trace = std::getenv("NWTRACE");
    std::string trace = env_trace ? env_trace : "";
    int accept_seconds = 60, hello_seconds = 60;
    CLI::App* s = app.add_subcommand(
        "serve", "Listen on loopback, take one DOS machine's link and serve it until it closes");
    s->add_option("world", world_dir, "World directory")->required();
    s->add_option("--listen", listen, "127.0.0.1:PORT; port 0 picks a free one (printed)")
        ->capture_default_str();
    s->add_option("--port-file", port_file, "Also write the port number into this file");
    s->add_option("--trace", trace, "pcap file of every NCP packet (default: $NWTRACE)");
    s->add_option("--accept-timeout", accept_seconds, "Seconds to wait for the DOS machine")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    s->add_option("--hello-timeout", hello_seconds,
                  "Seconds to wait for the resident requester once connected")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    return serve(world_dir, listen, port_file, trace, accept_seconds, hello_seconds);
}
