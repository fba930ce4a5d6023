/*
 * Serves a single DOS machine over TCP: it listens, prints the port, then accepts links one at a
 * time until one proves the token, serves that one to its end and reports it. The world moves
 * along with each attempt, from serve_serial into the loop and on into serve_link, and is opened
 * again from disk after a refusal. One deadline spans the attempts, and the listener is closed on
 * each way out of the loop.
 */
#include "tools/nwbridge/serve_serial.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/nwbridge/bridge_messages.h"
#include "tools/nwbridge/bridge_server.h"
#include "tools/nwbridge/link_channel.h"
#include "tools/nwbridge/loopback_listener.h"
#include "tools/nwbridge/progress_file.h"
#include "world/world_keeping.h"

namespace nwbridge {

namespace {

using Clock = std::chrono::steady_clock;

// A link accepted, or what kept one from coming.
struct AcceptedLink {
    // Below 0 when there is no link, and `failure` then says why; otherwise this is the open
    // descriptor.
    int fd = -1;
    std::string failure;
};

AcceptedLink accept_link(int listener, Clock::time_point deadline, int accept_seconds) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{listener, POLLIN, 0};
    // A deadline already past counts as a timeout without calling poll, which would wait without
    // limit on a negative figure. The longest wait, 3600 s, is 3600000 ms and fits an int.
    const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready <= 0)
        return {-1, "no DOS machine connected within " + std::to_string(accept_seconds) + " s"};
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return {-1, std::string("accept: ") + std::strerror(errno)};
    return {fd, {}};
}

bridge::ServeResult serve_one_link(bridge::LinkChannel& link, const ServeSettings& set,
                                   const std::string& token, nwworld::World world) {
    bridge::ServeOptions options = link_options(set, token);
    ProgressFile progress(set.progress_file);
    // The callback refers to `progress` and `link`, which both outlive the serve_link call below;
    // the bytes of the two directions are added up.
    if (!set.progress_file.empty())
        options.on_call = [&](const bridge::ServeResult& so_far) {
            progress.note(so_far.calls, link.bytes_in() + link.bytes_out());
        };
    return bridge::serve_link(link, std::move(world), options);
}

int report_link(const bridge::ServeResult& result, const bridge::LinkChannel& link,
                Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fprintf(stderr,
                 "nwbridge: %s after %u calls (%u failed, %u refused, %u memory "
                 "reads), %llu bytes in, %llu out, %.2f s connected\n",
                 result.silenced ? "switched off by the watchdog" : "link closed", result.calls,
                 result.failed, result.refused, result.reads,
                 static_cast<unsigned long long>(link.bytes_in()),
                 static_cast<unsigned long long>(link.bytes_out()), seconds);
    if (result.dropped != 0)
        std::fprintf(stderr, "nwbridge: dropped %u frames that failed the link's check\n",
                     result.dropped);
    return bridge::served_cleanly(result) ? 0 : 1;
}

// A link whose hello lacks the token is refused and the next one taken, so
// that a process that connects first cannot keep the bridge from the DOS
// machine it was started for.
int serve_first_proven_link(const ServeSettings& set, const std::string& token, int listener,
                            nwworld::World world) {
    // Set once, outside the loop: with 60 s to wait, a link refused after 40 s leaves 20 s for the
    // next and not another 60.
    const auto deadline = Clock::now() + std::chrono::seconds(set.accept_seconds);
    for (;;) {
        const AcceptedLink accepted = accept_link(listener, deadline, set.accept_seconds);
        if (accepted.fd < 0) {
            ::close(listener);
            return fail(accepted.failure);
        }
        // Taken after the accept, so the time reported is that of the link and not of the wait.
        const auto start = Clock::now();
        bridge::LinkChannel link(accepted.fd);
        const bridge::ServeResult result = serve_one_link(link, set, token, std::move(world));
        if (!result.wrong_token) {
            ::close(listener);
            return report_link(result, link, start);
        }
        // Refused before the world was used; the next link gets it afresh.
        try {
            // The old world was moved away in the call above, so `world` needs a new value before
            // the loop comes round.
            world = nwworld::open_world(set.dir);
        } catch (const std::exception& e) {
            ::close(listener);
            return fail(e.what());
        }
    }
}

}  // namespace

int serve_serial(const ServeSettings& set, const std::string& token, uint16_t port,
                 nwworld::World world) {
    uint16_t bound = 0;
    const int listener = bind_loopback(SOCK_STREAM, port, bound);
    if (listener < 0) return fail(set.listen + ": cannot listen: " + std::strerror(errno));
    std::printf("listening on 127.0.0.1:%u\n", bound);
    std::fflush(stdout);
    // Written once the socket is bound, since port 0 gets its real number only then.
    if (!write_port_file(set.port_file, bound)) {
        ::close(listener);
        return fail("cannot write " + set.port_file);
    }
    return serve_first_proven_link(set, token, listener, std::move(world));
}

}  // namespace nwbridge
