// nwbridge: answers the resident requester in a DOS machine over its serial
// link with the simulated workstation of a world.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "nw_version.h"
#include "tools/common/unknown_option.h"
#include "tools/common/usage_words.h"
#include "tools/nwbridge/bridge_messages.h"
#include "tools/nwbridge/listen_address.h"
#include "tools/nwbridge/serve_ipx.h"
#include "tools/nwbridge/serve_serial.h"
#include "tools/nwbridge/serve_settings.h"
#include "tools/nwbridge/token_file.h"
#include "world/world.h"
#include "world/world_keeping.h"

namespace {

namespace stdfs = std::filesystem;

using nwbridge::fail;
using nwbridge::usage_error;

// Checks what the command line gave in order, the address, the token file, the world directory and
// then the world itself, and returns at the first that fails. The socket is opened after that, so
// a runner that sees a port knows these checks have passed.
int serve(const nwbridge::ServeSettings& set) {
    const std::optional<uint16_t> port = bridge::parse_listen_address(set.listen);
    if (!port)
        return usage_error("--listen takes 127.0.0.1:PORT (loopback only), not '" + set.listen +
                           "'");
    std::string token_error;
    const std::string token = bridge::read_token_file(set.token_file, token_error);
    // An empty token stands for failure, and token_error then holds the reason.
    if (token.empty()) return fail(token_error);
    std::error_code ec;
    // With an error_code these calls return false where they would otherwise throw, so a path that
    // cannot be looked at ends in a message too.
    if (!stdfs::is_directory(set.dir, ec))
        return fail(set.dir.string() + (stdfs::exists(set.dir, ec) ? ": not a world directory"
                                                                   : ": no such world directory"));

    // The world's servers keep each answered change on disk as they answer
    // it, so other programs may use the same world meanwhile.
    nwworld::World world;
    try {
        world = nwworld::open_world(set.dir);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // The tunnel opens the world from set.dir for itself, so with --ipx the one opened above
    // serves as an early test that it can be opened. The serial link is served with that very
    // world, which is moved into it.
    if (set.ipx) return nwbridge::serve_ipx(set, token, *port);
    return nwbridge::serve_serial(set, token, *port, std::move(world));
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

    nwbridge::ServeSettings set;
    // Defaults go in before the options are added, since capture_default_str copies the value of
    // that moment into the help text.
    set.listen = "127.0.0.1:0";
    // getenv gives null for an unset variable, from which a std::string must not be made; an empty
    // text means no trace in link_options. Being set before the parse, it gives way to --trace.
    const char* env_trace = std::getenv("NWTRACE");
    set.trace = env_trace ? env_trace : "";
    // The options are bound to these fields by reference and parsing writes straight into them, so
    // `set` has to outlive the parse.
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
    // Kept as typed here; serve_ipx turns each text into a fault once the socket is bound, and a
    // bad one is a usage error there.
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
    // The range is checked during the parse, so 0 or 3601 ends as a ParseError below. With --ipx
    // the same figure limits the wait for a station to register.
    s->add_option("--accept-timeout", accept_seconds,
                  "Seconds to wait for the DOS machine (1 to 3600)")
        ->check(tools::whole_number("a number of seconds", 1, 3600))
        ->capture_default_str();
    s->add_option("--hello-timeout", hello_seconds,
                  "Seconds to wait for the resident requester once connected (1 to 3600)")
        ->check(tools::whole_number("a number of seconds", 1, 3600))
        ->capture_default_str();
    // 0 is within the range here, unlike in the two timeouts above, because it turns the watchdog
    // off.
    s->add_option("--watchdog", set.watchdog_seconds,
                  "Switch off a station nothing has come from for this many seconds between "
                  "calls, releasing what it held (0 to 3600; 0: never)")
        ->check(tools::whole_number("a number of seconds", 0, 3600))
        ->capture_default_str();
    s->add_option("--stations", set.stations,
                  "With --ipx: the stations served at once (1 to 1000); a further one is refused")
        ->check(tools::whole_number("a number of stations", 1, 1000))
        ->capture_default_str();

    // Asked before the parse, so that an unknown option is named first even when a required one is
    // missing as well.
    if (const auto option = tools::unknown_option(app, argc, argv))
        return usage_error("unknown option " + *option);
    // CLI11 throws for help and version too, and those types derive from ParseError. They have to
    // be caught ahead of it, or --help would be answered as a usage error; app.exit prints their
    // text and gives 0.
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
