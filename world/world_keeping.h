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
#include "world/server_access.h"
#include "world/world.h"

namespace nwworld {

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

// The kept way to the servers (ServerAccess).
class WorldKeeper final : public ServerAccess {
public:
    // `world` is the workstation's, as open_world gave it; the keeper
    // replaces its servers whenever world.json changed on disk. `station`
    // is who this program is on every connection. A world that cannot be
    // read or written is reported to `failures` (the run's, which outlives this).
    WorldKeeper(World& world, std::string station, MachineFailures& failures);

private:
    // Under the world's lock: exclusive for a request that changes a server,
    // which is saved before it is answered.
    fileserver::Reply answer(std::size_t connection, uint8_t function,
                             std::span<const uint8_t> request) override;
    void set_stamp(std::optional<WorldFileStamp> stamp);
    bool current(const WorldLock& lock) const;
    bool reload(LockMode mode);
    bool save(WorldLock& lock, DeferredRemovals& removals);

    World& world_;
    MachineFailures& failures_;
    World settings_;  // world.json's settings as last read, for saving (no servers)
    // world.json as this station last read or wrote it; none when the
    // servers in memory may differ from it (reads_held_ says the same).
    std::optional<WorldFileStamp> stamp_;
    unsigned saves_ = 0;  // for the world's save faults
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

}  // namespace nwworld

#endif
