// The host end of the link: waits for the resident requester to say hello,
// builds the workstation on the link's memory, and answers every call the
// resident forwards with that workstation until the link closes.
#ifndef NW_TOOLS_NWBRIDGE_BRIDGE_SERVER_H
#define NW_TOOLS_NWBRIDGE_BRIDGE_SERVER_H

#include <chrono>
#include <cstdio>

#include "tools/nwbridge/link_channel.h"
#include "world/world.h"
#include "workstation/workstation.h"

namespace bridge {

struct ServeOptions {
    ws::WorkstationOptions workstation;
    std::chrono::milliseconds hello_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds reply_timeout{std::chrono::seconds(5)};
    std::FILE* log = stderr;  // where errors on the link are reported
};

struct ServeResult {
    bool ok = false;      // the link ended between calls
    unsigned calls = 0;   // calls answered
    unsigned failed = 0;  // calls answered with a failure
};

// Serves one link to its end. The world is saved and the trace closed before
// it returns.
ServeResult serve_link(LinkChannel& link, ws::World world, const ServeOptions& options);

}  // namespace bridge

#endif
