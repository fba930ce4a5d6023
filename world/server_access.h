// The one way a workstation's requests reach the world's file servers, by
// the index of a connection in world.connections. Two kinds implement it:
// DirectServers, straight to the servers in memory (a world that is not
// kept on disk), and WorldKeeper (world_keeping.h), which takes the world's
// lock, reads world.json again when it changed and saves what a request
// changed before it is answered.
//
// A held read needs no lock, for either kind: a read of a job file this
// station holds open, while the servers in memory are the world as this
// station last kept it (always, for direct servers). The handle and the file
// are the station's own, and a queued job's bytes do not change. Such a read
// is answered here, in the caller's own code; every other request goes to
// answer().
#ifndef NW_WORLD_SERVER_ACCESS_H
#define NW_WORLD_SERVER_ACCESS_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fileserver/file_requests.h"
#include "fileserver/file_server.h"
#include "fileserver/ncp_functions.h"
#include "fileserver/records.h"
#include "world/world.h"

namespace nwworld {

// The server each connection names and who calls on it there, found by name
// and renewed (forget()) whenever the world's servers are replaced, so that
// nothing names a server a re-read of the world destroyed.
class ConnectionServers {
public:
    struct Entry {
        fileserver::FileServer* server = nullptr;  // null: the world has none of that name
        fileserver::Attachment caller;             // the connection's number, this station
    };
    // `world` must outlive this; `station` is who calls (empty: no one named).
    ConnectionServers(const World& world, std::string station)
        : world_(world), station_(std::move(station)) {}

    // The entry of world.connections[connection]; null past the connections.
    const Entry* find(std::size_t connection) {
        if (entries_.empty()) look_up();
        return connection < entries_.size() ? &entries_[connection] : nullptr;
    }
    // The world's servers were replaced: each is found by name again.
    void forget() { entries_.clear(); }

private:
    void look_up();

    const World& world_;
    std::string station_;
    std::vector<Entry> entries_;  // per connection, empty until found
};

class ServerAccess {
public:
    virtual ~ServerAccess() = default;

    // One NCP request on world.connections[connection]; `request` is what
    // follows the function byte.
    fileserver::Reply request(std::size_t connection, uint8_t function,
                              std::span<const uint8_t> request) {
        if (function == fileserver::ncp::kReadFromFile)
            if (const ConnectionServers::Entry* held = held_read(connection))
                return held->server->handle(held->caller, function, request);
        return answer(connection, function, request);
    }
    // NCP 72 (read from file) on that connection, the file's bytes landing
    // in `out` (fileserver::FileServer::read_file).
    fileserver::FileRead read_file(std::size_t connection, const fileserver::ReadRequest& asked,
                                   std::span<uint8_t> out) {
        if (const ConnectionServers::Entry* held = held_read(connection))
            return held->server->read_file(held->caller, asked, out);
        return read_by_answer(connection, asked, out);
    }

protected:
    ServerAccess(const World& world, std::string station) : servers_(world, std::move(station)) {}

    // A request that is not a held read.
    virtual fileserver::Reply answer(std::size_t connection, uint8_t function,
                                     std::span<const uint8_t> request) = 0;

    ConnectionServers servers_;
    // Whether the servers in memory are the world as this station last kept
    // it, so that a held read needs no lock.
    bool reads_held_ = true;

private:
    // A read that is not held, out of the way of those that are.
    fileserver::FileRead read_by_answer(std::size_t connection,
                                        const fileserver::ReadRequest& asked,
                                        std::span<uint8_t> out);
    const ConnectionServers::Entry* held_read(std::size_t connection) {
        if (!reads_held_) return nullptr;
        const ConnectionServers::Entry* e = servers_.find(connection);
        return e && e->server ? e : nullptr;
    }
};

// Requests straight to the world's servers in memory, which are never replaced.
class DirectServers final : public ServerAccess {
public:
    // `world` must outlive this.
    explicit DirectServers(const World& world) : ServerAccess(world, {}) {}

private:
    fileserver::Reply answer(std::size_t connection, uint8_t function,
                             std::span<const uint8_t> request) override;
};

}  // namespace nwworld

#endif
