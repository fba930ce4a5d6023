// What the server says about itself (23/17) and about who is logged in at a
// connection (23/22, older, and 23/28, newer).
#ifndef NW_FILESERVER_SERVER_INFORMATION_H
#define NW_FILESERVER_SERVER_INFORMATION_H

#include <cstdint>

#include "fileserver/records.h"
#include "fileserver/wire.h"

namespace fileserver {

struct ServerState;

inline constexpr uint16_t kMaxConnections = 250;

// 23/17: no parameters; the 128-byte server version record.
Reply server_information(const ServerState& server, wire::Reader& in);
// 23/22 (connection number in one byte) and 23/28 (in four, low byte first):
// object ID, type, name, login time and a reserved byte.
Reply connection_information(const ServerState& server, bool newer, wire::Reader& in);

}  // namespace fileserver

#endif
