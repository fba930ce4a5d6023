// Routes one NCP request to the handler of its function and subfunction.

#include "fileserver/bindery.h"
#include "fileserver/completion_codes.h"
#include "fileserver/file_server.h"
#include "fileserver/queues.h"
#include "fileserver/server_information.h"

namespace fs {

namespace {

constexpr uint8_t FUNCTION_CLOSE_FILE = 66;
constexpr uint8_t FUNCTION_READ_FILE = 72;
constexpr uint8_t FUNCTION_SERVICES = 23;

constexpr uint8_t SERVER_INFORMATION = 0x11;
constexpr uint8_t CONNECTION_INFORMATION_OLD = 0x16;
constexpr uint8_t CONNECTION_INFORMATION_NEW = 0x1C;
constexpr uint8_t GET_OBJECT_ID = 0x35;
constexpr uint8_t ADD_TO_SET = 0x41;
constexpr uint8_t DELETE_FROM_SET = 0x42;

// Servers from 2.0 up to 3.10 know only the older queue requests.
bool knows_newer_queue_requests(uint16_t version_number) {
    return version_number < 2000 || version_number >= 3110;
}

Reply services(ServerState& s, const Attachment& caller, std::span<const uint8_t> request) {
    const uint16_t connection = caller.connection;
    wire::Reader head(request);
    uint16_t length = head.be16();
    if (!head.ok() || length == 0 || length != head.remaining()) return Reply{cc::FAILURE, {}};
    uint8_t sub = head.u8();
    wire::Reader in(request.subspan(3));
    switch (sub) {
    case SERVER_INFORMATION: return server_information(s, in);
    case CONNECTION_INFORMATION_OLD: return connection_information(s, false, in);
    case CONNECTION_INFORMATION_NEW: return connection_information(s, true, in);
    case GET_OBJECT_ID: return get_object_id(s.bindery, in);
    case ADD_TO_SET: return change_set_membership(s.bindery, s.caller(connection), true, in);
    case DELETE_FROM_SET: return change_set_membership(s.bindery, s.caller(connection), false, in);
    default: break;
    }
    if (is_newer_queue_request(sub) && !knows_newer_queue_requests(s.version_number()))
        return Reply{cc::UNKNOWN_REQUEST, {}};
    if (is_queue_request(sub)) return handle_queue_request(s, caller, sub, in);
    return Reply{cc::UNKNOWN_REQUEST, {}};
}

}  // namespace

bool FileServer::changes_state(uint8_t function, std::span<const uint8_t> request) {
    if (function == FUNCTION_CLOSE_FILE) return true;  // the job file's handle is saved
    if (function != FUNCTION_SERVICES || request.size() < 3) return false;
    const uint8_t sub = request[2];
    return sub == ADD_TO_SET || sub == DELETE_FROM_SET || is_changing_queue_request(sub);
}

Reply FileServer::handle(uint16_t connection, uint8_t function, std::span<const uint8_t> request) {
    return handle(Attachment{connection, {}}, function, request);
}

Reply FileServer::handle(const Attachment& caller, uint8_t function,
                         std::span<const uint8_t> request) {
    const uint16_t connection = caller.connection;
    switch (function) {
    case FUNCTION_SERVICES: return services(state_, caller, request);
    case FUNCTION_READ_FILE: {
        wire::Reader in(request);
        return state_.files.read(connection, in);
    }
    case FUNCTION_CLOSE_FILE: {
        wire::Reader in(request);
        return state_.files.close_request(connection, in);
    }
    default: return Reply{cc::UNKNOWN_REQUEST, {}};
    }
}

}  // namespace fs
