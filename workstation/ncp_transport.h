// Carries NCP requests from the workstation's connections to the world's file
// servers: injects the world's NCP faults, numbers the packets of each
// connection and writes every request and reply to the trace.
#ifndef NW_WORKSTATION_NCP_TRANSPORT_H
#define NW_WORKSTATION_NCP_TRANSPORT_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "fileserver/file_server.h"
#include "workstation/ncp_frame.h"
#include "workstation/ncp_trace.h"
#include "workstation/refusal_log.h"
#include "world/server_access.h"
#include "world/world.h"

namespace ws {

class NcpTransport {
public:
    // `trace` empty: no trace. Every answer is reported to `log` (the run's,
    // which outlives this). Throws std::runtime_error when the trace cannot
    // be written.
    NcpTransport(nwworld::World& world, const std::filesystem::path& trace, RunLog& log);

    // One request on world.connections[connection]; `request` is what follows
    // the function byte. A connection whose server is not in the world, or a
    // request larger than one packet carries, answers 0xFF with no data, and
    // nothing goes on the wire.
    fileserver::Reply request(std::size_t connection, uint8_t function,
                              std::span<const uint8_t> request);
    // What read_file() brought: the bytes that landed, and whether a request
    // was refused (a completion code, or a reply without data) and with what.
    struct FileReads {
        std::size_t bytes = 0;
        bool refused = false;
        uint8_t completion = 0;
    };
    // NCP 72 (read from file) requests on world.connections[connection] for
    // the bytes of the server's file `handle` from `offset` on, landing in
    // `out` instead of in reply data: one request for every `chunk` bytes
    // (the last for what is left), each carried as request() carries one
    // (the same packet, trace, faults and answer), until `out` is full, a
    // reply brings fewer bytes than it asked (the end of the file) or a
    // request is refused.
    FileReads read_file(std::size_t connection, std::span<const uint8_t, 6> handle,
                        uint32_t offset, std::span<uint8_t> out, uint16_t chunk);
    // From now on requests go to the servers through `kept` (the world's
    // keeper, which keeps the world on disk as it answers); nullptr:
    // straight to the servers in memory.
    void keep_with(nwworld::ServerAccess* kept) { servers_ = kept ? kept : &direct_; }

    // Called where the world's kill fault switches the PC off: a program's
    // start-up that runs one station sets it to kill the process, as a plug
    // pulled. Either way the PC is off from then on: that request and every
    // later one answer 0xFF with nothing sent to a server or written to the
    // trace.
    std::function<void()> on_kill;
    bool switched_off() const { return switched_off_; }

    // Closes the trace; false when some of it could not be written.
    bool close_trace();

    static IpxAddress workstation_address();
    // The address of the server behind a connection (node 0 if it has none).
    IpxAddress server_address(std::size_t connection) const;

    static constexpr uint8_t kTask = 1;
    static constexpr uint16_t kWorkstationSocket = 0x4003;

private:
    void switch_off();
    const nwworld::Fault* fault_for(uint8_t function, std::span<const uint8_t> request);
    // Whether the world named a server for the connection that it holds,
    // found the first time it is asked.
    bool has_server(std::size_t connection);
    // The packet of a request on a connection, and the trace of a request,
    // of its reply with `data`, and of a read's reply whose bytes are in `out`.
    NcpPacket packet(std::size_t connection, uint8_t sequence) const;
    __attribute__((noinline)) void trace_request(std::size_t connection, uint8_t sequence,
                                                 uint8_t function,
                                                 std::span<const uint8_t> request);
    __attribute__((noinline)) void trace_reply_frame(std::size_t connection, uint8_t sequence,
                                                     uint8_t completion,
                                                     std::span<const uint8_t> data);
    __attribute__((noinline)) void trace_read_reply(std::size_t connection, uint8_t sequence,
                                                    fileserver::FileRead reply,
                                                    std::span<const uint8_t> out);
    // What stays the same from one request on a connection to the next in
    // one call: the connection, whether it has a server, its next sequence
    // number, the trace (null: none) and whether the world has faults. Kept
    // in the caller's hands, so that each request reads it from there rather
    // than again from the world.
    struct Route {
        std::size_t connection = 0;
        bool has_server = false;
        uint8_t* sequence = nullptr;
        NcpTrace* trace = nullptr;
        bool faults = false;
    };
    Route route(std::size_t connection);
    // Whether anything is sent on `route`: the station is on and the
    // connection has a server. Checked once for a run of reads: only a kill
    // fault switches the station off, and its request ends the run.
    bool can_send(const Route& route) const { return !switched_off_ && route.has_server; }
    // One request and its answer (a Reply or a FileRead) on `route`, which
    // can_send: `ask` gets it from the servers (servers_), `trace_reply`
    // writes the reply frame given the request's sequence number.
    template <typename Answer, typename Ask, typename TraceReply>
    Answer carry(const Route& route, uint8_t function, std::span<const uint8_t> request,
                 Ask&& ask, TraceReply&& trace_reply);

    nwworld::World& world_;
    RunLog& log_;
    nwworld::DirectServers direct_;
    nwworld::ServerAccess* servers_ = &direct_;  // direct_, or the world's keeper
    std::unique_ptr<NcpTrace> trace_;
    std::vector<unsigned> fault_seen_;              // matching requests so far, per world fault
    std::vector<uint8_t> sequence_;                 // next sequence number, per connection
    std::vector<bool> has_server_;                  // per connection, found once
    bool switched_off_ = false;                     // a kill fault ended the station (on_kill)
};

}  // namespace ws

#endif
