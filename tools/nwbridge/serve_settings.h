// What nwbridge serve was asked to do, from its command line.
#ifndef NW_TOOLS_NWBRIDGE_SERVE_SETTINGS_H
#define NW_TOOLS_NWBRIDGE_SERVE_SETTINGS_H

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace nwbridge

#endif
