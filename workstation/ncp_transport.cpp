/*
 * Carries the workstation's NCP requests to the servers by direct calls, with optional tracing and
 * injected faults. Single requests and file reads both work out a route first and then pass
 * through carry, which numbers the packet, traces it, applies a fault or asks the server, logs the
 * answer and traces the reply. A request that gets no answer comes back with completion 0xFF.
 * Sequence numbers are kept per connection, fault counts per fault.
 */
#include "workstation/ncp_transport.h"

#include <algorithm>
#include <array>

#include "fileserver/file_requests.h"
#include "fileserver/ncp_functions.h"
#include "fileserver/wire.h"
#include "workstation/refusal_log.h"

namespace ws {

namespace {

constexpr uint32_t kNetwork = 0x00000001;
using fileserver::ncp::kReadFromFile;
using fileserver::ncp::kServices;
constexpr uint8_t kFailure = 0xFF;
// The most request bytes one IPX packet carries after its own and the NCP header.
constexpr std::size_t kMaxRequest = 0xFFFF - 30 - 7;

// Gives the server's position in the list, or the list's size when no server has that name; empty
// slots are skipped.
std::size_t server_index(const nwworld::World& world, const std::string& name) {
    for (std::size_t i = 0; i < world.servers.size(); ++i)
        if (world.servers[i] && world.servers[i]->name() == name) return i;
    return world.servers.size();
}

// What a request that got no answer gives its caller: a Reply or a FileRead
// with the failure code and nothing else.
template <typename Answer>
Answer unanswered() {
    Answer none{};
    none.completion = kFailure;
    return none;
}

// The data of a read's reply as the server sends it: count, pad, bytes.
std::vector<uint8_t> read_reply_data(const fileserver::FileRead& reply,
                                     std::span<const uint8_t> out) {
    std::vector<uint8_t> data;
    if (reply.has_data) {
        // Two bytes for the count, then the pad as zeros. A reply of 3 bytes with pad 1 becomes 6
        // bytes. `out` must hold at least `count` bytes.
        data.resize(2 + reply.pad);
        fileserver::wire::put_be16(data.data(), reply.count);
        data.insert(data.end(), out.begin(), out.begin() + reply.count);
    }
    return data;
}

}  // namespace

NcpTransport::NcpTransport(nwworld::World& world, const std::filesystem::path& trace, RunLog& log)
    : world_(world),
      log_(log),
      direct_(world),
      fault_seen_(world.faults.size(), 0),
      sequence_(world.connections.size(), 0) {
    if (!trace.empty()) trace_ = std::make_unique<NcpTrace>(trace);
}

IpxAddress NcpTransport::workstation_address() {
    return IpxAddress{kNetwork, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, kWorkstationSocket};
}

// The node is made from the server's place in the world's list, counted from one: index 2 gives a
// node ending in 01 03. An unknown connection or server leaves the node all zeros.
IpxAddress NcpTransport::server_address(std::size_t connection) const {
    IpxAddress a{kNetwork, {}, kNcpSocket};
    if (connection >= world_.connections.size()) return a;
    const std::size_t i = server_index(world_, world_.connections[connection].server);
    if (i == world_.servers.size()) return a;
    a.node = {0x02, 0x00, 0x00, 0x00, 0x01, static_cast<uint8_t>(i + 1)};
    return a;
}

// Finds the fault that strikes this request and counts the request against each fault it matches.
// The loop runs on after a hit, so that later faults keep a correct count; when several strike at
// once, the first in the list wins.
const nwworld::Fault* NcpTransport::fault_for(uint8_t function, std::span<const uint8_t> request) {
    if (world_.faults.empty()) return nullptr;
    const nwworld::Fault* hit = nullptr;
    // Keeps one count per fault if the world's list has changed length; added ones start at zero.
    fault_seen_.resize(world_.faults.size(), 0);
    for (std::size_t i = 0; i < world_.faults.size(); ++i) {
        const nwworld::Fault& f = world_.faults[i];
        if (f.kind != nwworld::Fault::Kind::Ncp || f.function != function) continue;
        if (f.subfunction) {
            // The subfunction is the third request byte and is looked at only for kServices; a
            // shorter request cannot match.
            if (function != kServices || request.size() < 3 || request[2] != *f.subfunction)
                continue;
        }
        if (++fault_seen_[i] == f.nth && !hit) hit = &f;
    }
    return hit;
}

// Looked up by name once: a keeper that reads the world again finds the
// server itself, and answers when it is no longer there.
inline bool NcpTransport::has_server(std::size_t connection) {
    if (has_server_.size() != world_.connections.size()) {
        has_server_.clear();
        for (const nwworld::ConnectionConfig& each : world_.connections)
            has_server_.push_back(world_.server(each.server) != nullptr);
    }
    // A connection past the end of the list counts as having no server.
    return connection < has_server_.size() && has_server_[connection];
}

// The packet's addresses are worked out only for the trace, out of the way
// of the requests' own work.
NcpPacket NcpTransport::packet(std::size_t connection, uint8_t sequence) const {
    // The connection's number is read by index, so `connection` must be in range here, although
    // server_address accepts any value.
    return NcpPacket{workstation_address(), server_address(connection), sequence,
                     world_.connections[connection].number, kTask};
}

void NcpTransport::trace_request(std::size_t connection, uint8_t sequence, uint8_t function,
                                 std::span<const uint8_t> request) {
    trace_->write(ncp_request_frame(packet(connection, sequence), function, request));
}

void NcpTransport::trace_reply_frame(std::size_t connection, uint8_t sequence,
                                     uint8_t completion, std::span<const uint8_t> data) {
    NcpPacket back = packet(connection, sequence);
    // Only the addresses change places: the reply keeps the request's sequence and connection
    // number, which is how the two are matched.
    std::swap(back.from, back.to);
    trace_->write(ncp_reply_frame(back, completion, 0, data));
}

void NcpTransport::trace_read_reply(std::size_t connection, uint8_t sequence,
                                    fileserver::FileRead reply,
                                    std::span<const uint8_t> out) {
    trace_reply_frame(connection, sequence, reply.completion, read_reply_data(reply, out));
}

// Gathers once what every packet of a call needs, so that read_file does not look it up again for
// each chunk. The sequence pointer leads into sequence_, which may move when it grows, so a Route
// should not outlive the call that made it.
NcpTransport::Route NcpTransport::route(std::size_t connection) {
    Route r;
    r.connection = connection;
    r.has_server = has_server(connection);
    if (!r.has_server) return r;
    if (sequence_.size() <= connection) sequence_.resize(connection + 1, 0);
    r.sequence = &sequence_[connection];
    r.trace = trace_.get();
    r.faults = !world_.faults.empty();
    return r;
}

template <typename Answer, typename Ask, typename TraceReply>
Answer NcpTransport::carry(const Route& route, uint8_t function,
                           std::span<const uint8_t> request, Ask&& ask,
                           TraceReply&& trace_reply) {
    // Refused before a sequence number is taken, so an oversized request is neither traced, logged
    // nor counted toward a fault.
    if (request.size() > kMaxRequest) return unanswered<Answer>();

    // The packet gets the value before the increment, and after 255 the numbers start again at 0.
    const uint8_t sequence = (*route.sequence)++;
    if (route.trace) trace_request(route.connection, sequence, function, request);

    const nwworld::Fault* f = route.faults ? fault_for(function, request) : nullptr;
    if (f) {  // only a fault switches the station off
        // The server never sees this request; a trace shows it without a reply.
        if (f->kill == nwworld::Fault::Kill::Before) switch_off();
        if (switched_off_) return unanswered<Answer>();
    }
    Answer reply{};
    // The fault's completion stands in for the server's answer. The server is not asked, so the
    // request has no effect there, but the reply is logged and traced like a real one.
    if (f && f->kill == nwworld::Fault::Kill::No)
        reply.completion = f->completion;
    else
        reply = ask();
    // The server has already done the work, yet the caller sees a failure, and the reply reaches
    // neither the log nor the trace.
    if (f && f->kill == nwworld::Fault::Kill::After) {
        switch_off();
        return unanswered<Answer>();
    }
    log_.log_answer(function, request, reply.completion);

    if (route.trace) trace_reply(sequence, reply);
    return reply;
}

fileserver::Reply NcpTransport::request(std::size_t connection, uint8_t function,
                                        std::span<const uint8_t> request) {
    const Route to = route(connection);
    if (!can_send(to)) return unanswered<fileserver::Reply>();
    return carry<fileserver::Reply>(
        to, function, request, [&] { return servers_->request(connection, function, request); },
        [&](uint8_t sequence, const fileserver::Reply& reply) {
            trace_reply_frame(connection, sequence, reply.completion, reply.data);
        });
}

// Reads in chunks, each its own packet with its own sequence number and fault check: 10000 bytes
// in chunks of 4096 go out as 4096, 4096 and 1808. When a later chunk is refused, the bytes
// already read stay in `out` and in reads.bytes.
NcpTransport::FileReads NcpTransport::read_file(std::size_t connection,
                                                std::span<const uint8_t, 6> handle,
                                                uint32_t offset, std::span<uint8_t> out,
                                                uint16_t chunk) {
    fileserver::ReadRequest asked;
    std::copy(handle.begin(), handle.end(), asked.handle.begin());
    fileserver::ReadRequestBytes request;
    const Route to = route(connection);
    FileReads reads;
    // An empty read succeeds without sending anything, even where no server could be reached.
    if (!out.empty() && !can_send(to)) {
        reads.refused = true;
        reads.completion = kFailure;
        return reads;
    }
    while (reads.bytes < out.size()) {
        const auto want = static_cast<uint16_t>(std::min<std::size_t>(out.size() - reads.bytes, chunk));
        asked.offset = offset + static_cast<uint32_t>(reads.bytes);
        asked.count = want;
        fileserver::encode_read_request(asked, request);
        // The reply's bytes land in place, at most `want` of them.
        const std::span<uint8_t> into = out.subspan(reads.bytes, want);
        const fileserver::FileRead reply = carry<fileserver::FileRead>(
            to, kReadFromFile, request,
            [&] { return servers_->read_file(connection, asked, into); },
            [&](uint8_t sequence, fileserver::FileRead answer) {
                trace_read_reply(connection, sequence, answer, into);
            });
        // A reply without data is a refusal even when its completion is 0, so callers must look at
        // `refused` and not at the completion alone.
        if (reply.completion != 0 || !reply.has_data) {
            reads.refused = true;
            reads.completion = reply.completion;
            return reads;
        }
        // Held to what was asked, so the total cannot pass the end of `out`.
        const uint16_t got = std::min(reply.count, want);
        reads.bytes += got;
        if (got < want) break;  // end of file
    }
    return reads;
}

void NcpTransport::switch_off() {
    // Set before the callback runs, so that on_kill already finds the station off.
    switched_off_ = true;
    if (on_kill) on_kill();
}

// True when nothing is traced; otherwise false once some frame or the close itself has failed.
bool NcpTransport::close_trace() { return !trace_ || trace_->close(); }

}  // namespace ws
