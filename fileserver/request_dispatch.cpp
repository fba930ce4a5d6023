// Routes one NCP request to the handler of its function and subfunction.

#include "fileserver/bindery.h"
#include "fileserver/completion_codes.h"
#include "fileserver/file_server.h"
#include "fileserver/ncp_functions.h"
#include "fileserver/queues.h"
#include "fileserver/server_information.h"

namespace fileserver {

namespace {

using ncp::kCloseFile;
using ncp::kReadFromFile;
using ncp::kServices;

constexpr uint8_t kServerInformation = 0x11;
constexpr uint8_t kConnectionInformationOld = 0x16;
constexpr uint8_t kConnectionInformationNew = 0x1C;
constexpr uint8_t kGetObjectId = 0x35;
constexpr uint8_t kAddToSet = 0x41;
constexpr uint8_t kDeleteFromSet = 0x42;

Reply services(ServerState& s, const Attachment& caller, std::span<const uint8_t> request) {
    const uint16_t connection = caller.connection;
    wire::Reader head(request);
    uint16_t length = head.be16();
    // The length counts the subfunction byte and the parameters but not itself: 00 01 11 has
    // length 1 and one byte remaining. Refusing zero guarantees a third byte, which both u8() and
    // subspan(3) below rely on.
    if (!head.ok() || length == 0 || length != head.remaining()) return Reply{cc::kFailure, {}};
    uint8_t sub = head.u8();
    // A fresh reader over the parameters alone, so that a handler's done() tells whether they were
    // exactly used up.
    wire::Reader in(request.subspan(3));
    switch (sub) {
        case kServerInformation: return server_information(s, in);
        case kConnectionInformationOld: return connection_information(s, false, in);
        case kConnectionInformationNew: return connection_information(s, true, in);
        case kGetObjectId: return get_object_id(s.bindery, in);
        case kAddToSet: return change_set_membership(s.bindery, s.caller(connection), true, in);
        case kDeleteFromSet:
            return change_set_membership(s.bindery, s.caller(connection), false, in);
        default: break;
    }
    // Tested before the general queue check, which would otherwise pass a newer request on to the
    // queue handler.
    if (is_newer_queue_request(sub) && !knows_newer_queue_requests(s.version_number()))
        return Reply{cc::kUnknownRequest, {}};
    if (is_queue_request(sub)) return handle_queue_request(s, caller, sub, in);
    return Reply{cc::kUnknownRequest, {}};
}

}  // namespace

bool FileServer::changes_state(uint8_t function, std::span<const uint8_t> request) {
    if (function == kCloseFile) return true;  // the job file's handle is saved
    if (function != kServices || request.size() < 3) return false;
    const uint8_t sub = request[2];
    return sub == kAddToSet || sub == kDeleteFromSet || is_changing_queue_request(sub);
}

Reply FileServer::handle(uint16_t connection, uint8_t function, std::span<const uint8_t> request) {
    return handle(Attachment{connection, {}}, function, request);
}

Reply FileServer::handle(const Attachment& caller, uint8_t function,
                         std::span<const uint8_t> request) {
    const uint16_t connection = caller.connection;
    switch (function) {
        case kServices: return services(state_, caller, request);
        case kReadFromFile: return state_.files.read(connection, request);
        case kCloseFile: return state_.files.close_request(connection, request);
        default: return Reply{cc::kUnknownRequest, {}};
    }
}

}  // namespace fileserver
