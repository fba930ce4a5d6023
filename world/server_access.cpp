/*
 * Fills the table of connections and carries requests that are not held reads. Such a read is
 * encoded as an ordinary request, passed to the virtual answer(), and its reply turned into a read
 * result.
 */
#include "world/server_access.h"

namespace nwworld {

void ConnectionServers::look_up() {
    entries_.clear();
    // Entries keep the order of world_.connections, since find() uses the connection's index
    // directly.
    for (const ConnectionConfig& each : world_.connections)
        entries_.push_back(Entry{world_.server(each.server), {each.number, station_}});
}

fileserver::FileRead ServerAccess::read_by_answer(std::size_t connection,
                                                  const fileserver::ReadRequest& asked,
                                                  std::span<uint8_t> out) {
    const auto request = fileserver::encode_read_request(asked);
    return fileserver::file_read_of(answer(connection, fileserver::ncp::kReadFromFile, request),
                                    out);
}

fileserver::Reply DirectServers::answer(std::size_t connection, uint8_t function,
                                        std::span<const uint8_t> request) {
    const ConnectionServers::Entry* e = servers_.find(connection);
    // An index past the connections and a server the world lacks both get 0xFF with no data.
    if (!e || !e->server) return fileserver::Reply{0xFF, {}};
    return e->server->handle(e->caller, function, request);
}

}  // namespace nwworld
