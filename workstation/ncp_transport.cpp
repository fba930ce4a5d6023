#include "workstation/ncp_transport.h"

#include <csignal>

#include "workstation/refusal_log.h"
#include "workstation/world_keeping.h"

namespace ws {

namespace {

constexpr uint32_t kNetwork = 0x00000001;
constexpr uint8_t kFunctionWithSubfunction = 23;
constexpr uint8_t kFailure = 0xFF;
// The most request bytes one IPX packet carries after its own and the NCP header.
constexpr std::size_t kMaxRequest = 0xFFFF - 30 - 7;

std::size_t server_index(const World& world, const std::string& name) {
    for (std::size_t i = 0; i < world.servers.size(); ++i)
        if (world.servers[i] && world.servers[i]->name() == name) return i;
    return world.servers.size();
}

}  // namespace

NcpTransport::NcpTransport(World& world, const std::filesystem::path& trace)
    : world_(world), fault_seen_(world.faults.size(), 0), sequence_(world.connections.size(), 0) {
    if (!trace.empty()) trace_ = std::make_unique<NcpTrace>(trace);
}

IpxAddress NcpTransport::workstation_address() {
    return IpxAddress{kNetwork, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, kWorkstationSocket};
}

IpxAddress NcpTransport::server_address(std::size_t connection) const {
    IpxAddress a{kNetwork, {}, kNcpSocket};
    if (connection >= world_.connections.size()) return a;
    const std::size_t i = server_index(world_, world_.connections[connection].server);
    if (i == world_.servers.size()) return a;
    a.node = {0x02, 0x00, 0x00, 0x00, 0x01, static_cast<uint8_t>(i + 1)};
    return a;
}

const Fault* NcpTransport::fault_for(uint8_t function, std::span<const uint8_t> request) {
    if (world_.faults.empty()) return nullptr;
    const Fault* hit = nullptr;
    fault_seen_.resize(world_.faults.size(), 0);
    for (std::size_t i = 0; i < world_.faults.size(); ++i) {
        const Fault& f = world_.faults[i];
        if (f.kind != Fault::Kind::Ncp || f.function != function) continue;
        if (f.subfunction) {
            if (function != kFunctionWithSubfunction || request.size() < 3 ||
                request[2] != *f.subfunction)
                continue;
        }
        if (++fault_seen_[i] == f.nth && !hit) hit = &f;
    }
    return hit;
}

fileserver::Reply NcpTransport::request(std::size_t connection, uint8_t function,
                                        std::span<const uint8_t> request) {
    if (switched_off_ || connection >= world_.connections.size())
        return fileserver::Reply{kFailure, {}};
    const ConnectionConfig& c = world_.connections[connection];
    // The server behind each connection, looked up by name once.
    if (servers_.size() != world_.connections.size()) {
        servers_.clear();
        for (const ConnectionConfig& each : world_.connections)
            servers_.push_back(world_.server(each.server));
    }
    fileserver::FileServer* server = servers_[connection];
    if (!server || request.size() > kMaxRequest) return fileserver::Reply{kFailure, {}};

    if (sequence_.size() <= connection) sequence_.resize(connection + 1, 0);
    const uint8_t sequence = sequence_[connection]++;
    // The packet's addresses are worked out only for the trace.
    NcpPacket out{};
    if (trace_) {
        out =
            NcpPacket{workstation_address(), server_address(connection), sequence, c.number, kTask};
        trace_->write(ncp_request_frame(out, function, request));
    }

    fileserver::Reply reply;
    const Fault* f = fault_for(function, request);
    if (f && f->kill == Fault::Kill::Before) switch_off();
    if (switched_off_) return fileserver::Reply{kFailure, {}};
    if (f && f->kill == Fault::Kill::No)
        reply.completion = f->completion;
    else if (keeper_)
        reply = keeper_->request(c.server, c.number, function, request);
    else
        reply = server->handle(c.number, function, request);
    if (f && f->kill == Fault::Kill::After) switch_off();
    if (switched_off_) return fileserver::Reply{kFailure, {}};
    log_answer(function, request, reply.completion);

    if (trace_) {
        NcpPacket back = out;
        std::swap(back.from, back.to);
        trace_->write(ncp_reply_frame(back, reply.completion, 0, reply.data));
    }
    return reply;
}

void NcpTransport::switch_off() {
    if (!on_kill) ::raise(SIGKILL);
    switched_off_ = true;
    on_kill();
}

bool NcpTransport::close_trace() { return !trace_ || trace_->close(); }

}  // namespace ws
