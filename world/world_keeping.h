// Keeping a world on disk as its file servers answer: each request that
// changes a server is applied under the world's exclusive lock to the world
// as world.json holds it at that moment, written atomically, and only then
// answered; requests that only read take the lock shared. No lock is held
// between requests. A station whose process has ended loses what it held.
#ifndef NW_WORLD_WORLD_KEEPING_H
#define NW_WORLD_WORLD_KEEPING_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fileserver/file_server.h"
#include "fileserver/records.h"
#include "world/machine_failure.h"
#include "world/world.h"

namespace ws {

// The completion code of a request that changed a server but could not be
// kept (world.json could not be written): the request then changed nothing.
inline constexpr uint8_t kNotKept = 0xFF;

// Opens world directory `dir` for a run or a tool command: under the
// exclusive lock, removes stale temporary world files, loads the world,
// removes job files in files/ that no job names, releases what ended
// stations held, and saves when that changed the world. Throws WorldError.
World open_world(const std::filesystem::path& dir);

// The same as a tool command that changes the world: `change` runs on the
// opened world under the exclusive lock, then the world is saved (job files
// of removed jobs go after that). Throws WorldError, or what `change` throws
// (then nothing is saved).
template <typename Change>
void change_world(const std::filesystem::path& dir, Change&& change);

class WorldKeeper {
public:
    // `world` is the workstation's, as open_world gave it; the keeper
    // replaces its servers whenever world.json changed on disk. `station`
    // is who this program is on every connection. A world that cannot be
    // read or written is reported to `failures` (the run's, which outlives this).
    WorldKeeper(World& world, std::string station, MachineFailures& failures);

    // One NCP request to server `server` on `connection`.
    fileserver::Reply request(const std::string& server, uint16_t connection, uint8_t function,
                              std::span<const uint8_t> request);
    // The same for NCP 72 (read from file) on world.connections[connection],
    // the file's bytes landing in `out` (fileserver::FileServer::read_file).
    fileserver::FileRead read_file(std::size_t connection, std::span<const uint8_t> request,
                                   std::span<uint8_t> out);

    // What read_file() reads with on world.connections[connection] when a
    // read needs no world (a job file this station holds open, read while
    // the world is as last kept; request() says why): the server, and this
    // station on that connection. No server when the read would take the
    // lock. What it gives holds until a read has taken the lock.
    struct HeldReads {
        fileserver::FileServer* server = nullptr;
        const fileserver::Attachment* station = nullptr;
    };
    HeldReads held_reads(std::size_t connection) {
        if (!stamp_) return {};
        if (connection >= held_servers_.size()) find_held_servers();
        if (connection >= held_servers_.size() || !held_servers_[connection].server) return {};
        caller_.connection = held_servers_[connection].number;
        return HeldReads{held_servers_[connection].server, &caller_};
    }

private:
    void find_held_servers();
    bool current(const WorldLock& lock) const;
    bool reload(LockMode mode);
    bool save(WorldLock& lock, DeferredRemovals& removals);

    World& world_;
    MachineFailures& failures_;
    World settings_;  // world.json's settings as last read, for saving (no servers)
    fileserver::Attachment caller_;  // this station; the connection is set per request
    std::optional<WorldFileStamp> stamp_;
    unsigned saves_ = 0;  // for the world's save faults
    // The server behind each connection, found by name once per reload
    // (empty after one; null for a connection whose server is not there),
    // with the connection's number on it.
    struct HeldServer {
        fileserver::FileServer* server = nullptr;
        uint16_t number = 0;
    };
    std::vector<HeldServer> held_servers_;
};

// Internal: the pieces change_world is made of.
WorldLock lock_for_change(const std::filesystem::path& dir, World& world, bool* released = nullptr);
void save_changed(WorldLock& lock, World& world);

template <typename Change>
void change_world(const std::filesystem::path& dir, Change&& change) {
    World world;
    WorldLock lock = lock_for_change(dir, world);
    change(world);
    save_changed(lock, world);
}

}  // namespace ws

#endif
