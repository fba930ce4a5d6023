#include "fileserver/server_information.h"

#include "fileserver/completion_codes.h"
#include "fileserver/server_state.h"

namespace fileserver {

namespace {

constexpr uint16_t kMaxVolumes = 32;
constexpr uint8_t kRevision = 0;
constexpr uint8_t kSftLevel = 2;
constexpr uint8_t kTtsLevel = 1;

// The bytes after peak connections: versions of the accounting, VAP, queue,
// print, virtual console services, the security restriction level and the
// internet bridge support, then reserved bytes.
constexpr uint8_t kOtherInfo[] = {1, 1, 1, 0, 1, 1, 1};

}  // namespace

Reply server_information(const ServerState& s, wire::Reader& in) {
    if (!in.done()) return Reply{cc::kFailure, {}};
    Reply r;
    wire::Writer out(r.data);
    out.padded(s.name, 48);
    out.u8(s.major_version);
    out.u8(s.minor_version);
    out.be16(kMaxConnections);
    out.be16(static_cast<uint16_t>(s.logins.size()));
    out.be16(kMaxVolumes);
    out.u8(kRevision);
    out.u8(kSftLevel);
    out.u8(kTtsLevel);
    out.be16(s.peak_connections);
    out.bytes(kOtherInfo);
    out.zeros(67 - sizeof kOtherInfo);
    return r;
}

Reply connection_information(const ServerState& s, bool newer, wire::Reader& in) {
    uint32_t connection = newer ? in.le32() : in.u8();
    if (!in.done()) return Reply{cc::kFailure, {}};
    if (connection == 0 || connection > 0xFFFF) return Reply{cc::kBadStation, {}};
    Reply r;
    wire::Writer out(r.data);
    auto it = s.logins.find(static_cast<uint16_t>(connection));
    const BinderyObject* o = it == s.logins.end() ? nullptr : s.bindery.find(it->second.object_id);
    if (!o) {
        out.zeros(62);  // no one is logged in there
        return r;
    }
    out.be32(o->id);
    out.be16(o->type);
    out.padded(o->name, 48);
    out.bytes(it->second.time);
    out.u8(0);
    return r;
}

}  // namespace fileserver
