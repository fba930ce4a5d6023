// One link's session on the host: the hello that opens it, the workstation
// built on the link's memory, the calls the resident forwards, answered one
// by one, and the end, when what the station held on the servers goes.
#ifndef NW_TOOLS_NWBRIDGE_LINK_SESSION_H
#define NW_TOOLS_NWBRIDGE_LINK_SESSION_H

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tools/nwbridge/bridge_server.h"
#include "tools/nwbridge/call_replay.h"
#include "tools/nwbridge/link_calls.h"
#include "tools/nwbridge/link_memory.h"
#include "tools/nwbridge/signed_link.h"

namespace bridge {

class LinkSession {
public:
    LinkSession(FrameLink& link, const ServeOptions& options);
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    // Serves the link to its end (bridge::serve_link).
    ServeResult serve(nwworld::World world);

private:
    // What the call loop does after a frame: wait for the next, or end.
    enum class Step { Next, End };

    // The handshake: the first hello, its session key, version and token.
    bool take_hello();
    bool begin_session(const Hello& hello);
    // Reports `why` and sends the refusing WELCOME.
    void refuse(const std::string& why);

    // The workstation, built on the link's memory for the hello's station.
    bool build_station(nwworld::World world);
    // The WELCOME, then the WRITEs of the requester area it counts.
    bool welcome();
    // The machine is gone: what it held on the servers goes now.
    void end_station();

    // The call loop, until the link ends, the watchdog or a failure ends it.
    void serve_calls();
    std::chrono::milliseconds watchdog_wait() const;
    std::chrono::steady_clock::time_point heard() const;
    Step take(const FrameLink::Received& in);
    Step take_abort(std::span<const uint8_t> payload);
    Step take_silence();
    Step take_second_hello(std::span<const uint8_t> payload);
    bool same_hello(const std::optional<Hello>& again) const;
    Step take_call(const Frame& frame);
    Step refuse_call(const Call& call, const Refusal& no);
    Step run_call(const Call& call);
    void dispatch(const Call& call, port::Registers& r);
    Step answer_memory_failure(const Call& call);
    Step answer_done(const Call& call, const port::Registers& r);
    Step answer_failed(uint8_t sequence, const port::Registers& r);

    const ServeOptions& options_;
    const SipKey token_;
    SignedLink signed_link_;
    ReplayLink link_;
    ServeResult result_;
    Nonce host_nonce_{};
    std::optional<Hello> hello_;
    ws::WorkstationOptions station_options_;
    std::optional<LinkMemory> memory_;
    std::unique_ptr<ws::Workstation> station_;
    ServedHandles handles_;
    // When the last call whose memory DOS answered ended.
    std::chrono::steady_clock::time_point call_ended_{};
};

}  // namespace bridge

#endif
