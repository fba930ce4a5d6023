// The host end of the link: waits for the resident requester to say hello,
// builds the workstation on the link's memory, and answers every call the
// resident forwards with that workstation until the link closes.
#ifndef NW_TOOLS_NWBRIDGE_BRIDGE_SERVER_H
#define NW_TOOLS_NWBRIDGE_BRIDGE_SERVER_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "tools/nwbridge/frame_link.h"
#include "world/world.h"
#include "workstation/workstation.h"

namespace bridge {

struct ServeResult {
    bool ok = false;      // the link ended between calls
    unsigned calls = 0;   // calls answered
    unsigned failed = 0;  // calls answered with a failure
    unsigned refused = 0; // calls the resident does not forward, refused
    bool wrong_token = false;  // the hello did not prove the bridge's token
    bool welcomed = false;     // the resident was welcomed and served
    unsigned replayed = 0;     // calls DOS sent again, answered again unrun
    unsigned reads = 0;        // pieces of DOS memory the calls had to READ
    unsigned station = 0;      // the number its connection table was chosen by
    // Frames dropped by the link's check (forged, replayed, late) and calls
    // older than the last one, not run.
    unsigned dropped = 0;
    // A kill fault of the world switched the station's PC off (only with
    // ServeOptions::kill_ends_link): its call got no answer, the link ended.
    bool switched_off = false;
    // Nothing good came from DOS for ServeOptions::watchdog between calls:
    // the station was switched off and what it held released.
    bool silenced = false;
};

// A link served without a failure of the bridge: it ended between calls, or
// the watchdog switched off a DOS machine that ended or hangs, and no call
// failed or was refused.
inline bool served_cleanly(const ServeResult& r) {
    return (r.ok || r.silenced) && r.failed == 0 && r.refused == 0;
}

struct ServeOptions {
    ws::WorkstationOptions workstation;
    // A kill fault of the world ends this link only (ServeResult::switched_off),
    // for a host serving several stations; false: it kills the process.
    bool kill_ends_link = false;
    std::chrono::milliseconds hello_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds reply_timeout{std::chrono::seconds(5)};
    // A station from which no frame that passed the link's check (a
    // keepalive among them) has come for this long, nor a call ended, while
    // no call of it is being served is switched off (ServeResult::silenced);
    // zero: never.
    std::chrono::milliseconds watchdog{0};
    std::FILE* log = stderr;  // where errors on the link are reported
    // The resident must prove it holds this in its hello; never shown.
    std::string token;
    // Called from the serving thread with each frame from DOS that passes the
    // link's check (a KEEPALIVE among them): the station was heard.
    std::function<void()> on_heard;
    // The station's number when its hello names none: which connections of
    // the world its table holds (keep_station_connections).
    unsigned station = 1;
    // After each call answered, with the figures so far.
    std::function<void(const ServeResult&)> on_call;
};

// The world as station `number` (from 1) sees it: the connections the world
// gives that station and those it gives every station.
void keep_station_connections(nwworld::World& world, unsigned number);

// Serves one link to its end. The world is saved and the trace closed before
// it returns. A hello without the token is refused before the world is used.
// Every frame is signed and checked (signed_link.h).
ServeResult serve_link(FrameLink& link, nwworld::World world, const ServeOptions& options);

}  // namespace bridge

#endif
