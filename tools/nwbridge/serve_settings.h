// What nwbridge serve was asked to do, from its command line.
#ifndef NW_TOOLS_NWBRIDGE_SERVE_SETTINGS_H
#define NW_TOOLS_NWBRIDGE_SERVE_SETTINGS_H

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/nwbridge/bridge_server.h"

namespace nwbridge {

struct ServeSettings {
    std::filesystem::path dir;
    std::string world_text, listen, port_file, token_file, progress_file, trace;
    int accept_seconds = 60, hello_seconds = 60;
    int watchdog_seconds = 10;  // 0: no watchdog
    unsigned stations = 32;     // at once, over IPX
    bool ipx = false;
    std::vector<std::string> packet_faults;
};

// What every link is served with, on either kind of link.
inline bridge::ServeOptions link_options(const ServeSettings& set, const std::string& token) {
    bridge::ServeOptions options;
    options.hello_timeout = std::chrono::seconds(set.hello_seconds);
    options.watchdog = std::chrono::seconds(set.watchdog_seconds);
    options.token = token;
    if (!set.trace.empty()) options.workstation.trace = set.trace;
    return options;
}

}  // namespace nwbridge

#endif
