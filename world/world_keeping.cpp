#include "world/world_keeping.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fileserver/file_server.h"
#include "fileserver/job_files.h"
#include "world/durable_file.h"
#include "world/file_reclaim.h"
#include "world/job_folder.h"
#include "world/machine_failure.h"
#include "world/station.h"
#include "world/world_keys.h"

namespace nwworld {

namespace {

namespace stdfs = std::filesystem;

// write_atomically's temporary files
constexpr const char* kTempPrefixes[] = {".world.json.", ".stations.json."};

std::optional<WorldFileStamp> stamp_of(const stdfs::path& dir, const WorldLock& lock) {
    struct stat st {};
    if (::stat((dir / kWorldFile).c_str(), &st) != 0) return std::nullopt;
    WorldFileStamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = static_cast<uint64_t>(st.st_size);
    s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.generation = lock.generation();
    return s;
}

// The world's settings without its servers.
World settings_of(const World& world) {
    World s;
    s.dir = world.dir;
    s.requester = world.requester;
    s.country = world.country;
    s.country_fails = world.country_fails;
    s.buffer_size = world.buffer_size;
    s.connections = world.connections;
    s.faults = world.faults;
    return s;
}

// Temporary world files left by a save that was killed midway. Every save
// happens under the exclusive lock, so under that lock any such file is stale.
// Only regular files go, by name in the world directory.
void remove_stale_temporaries(const stdfs::path& dir) {
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        for (const char* prefix : kTempPrefixes)
            if (name.rfind(prefix, 0) == 0 && name.size() == std::strlen(prefix) + 6 &&
                entry.symlink_status(ec).type() == stdfs::file_type::regular)
                ::unlink(entry.path().c_str());
    }
}

bool release_ended_stations(World& world) {
    bool changed = false;
    for (auto& s : world.servers) changed |= s->release_stations(station_gone);
    return changed;
}

}  // namespace

WorldLock lock_for_change(const stdfs::path& dir, World& world, bool* released) {
    require_world(dir);
    WorldLock lock = lock_world(dir, LockMode::Exclusive);
    // files/ is checked before anything in the world is read or removed.
    JobFolder folder(dir);
    remove_stale_temporaries(dir);
    world = load_world(dir, folder);
    // Files in files/ that no job names: a finished job's file whose removal
    // was cut short, a copy whose job was never saved.
    folder.remove_unclaimed();
    const bool changed = release_ended_stations(world);
    if (released) *released = changed;
    return lock;
}

void save_changed(WorldLock& lock, World& world) {
    if (save_texts(world.dir, saved_texts(world, world.servers), world.on_disk, world.replacements))
        lock.next_generation();
    world.loaded_as = stamp_of(world.dir, lock);
    remove_finished_files(world.dir, world.servers);
}

World open_world(const stdfs::path& dir) {
    World world;
    bool released = false;
    WorldLock lock = lock_for_change(dir, world, &released);
    // What ended stations held was released in memory; keep that on disk too.
    if (released) {
        try {
            save_changed(lock, world);
        } catch (const WorldError& e) {
            // The run goes on; its first request reads the world again.
            say_machine_failure(e.what());
            world.loaded_as.reset();
            return world;
        }
    }
    world.loaded_as = stamp_of(dir, lock);
    return world;
}

WorldKeeper::WorldKeeper(World& world, std::string station, MachineFailures& failures)
    : ServerAccess(world, std::move(station)),
      world_(world),
      failures_(failures),
      settings_(settings_of(world)) {
    set_stamp(world.loaded_as);
}

void WorldKeeper::set_stamp(std::optional<WorldFileStamp> stamp) {
    stamp_ = stamp;
    reads_held_ = stamp_.has_value();
}

bool WorldKeeper::current(const WorldLock& lock) const {
    return stamp_ && stamp_of(world_.dir, lock) == stamp_;
}

// Reads world.json again; under the exclusive lock it also releases what
// ended stations held. Returns whether that release changed the world.
bool WorldKeeper::reload(LockMode mode) {
    World fresh = load_world(world_.dir);
    settings_ = settings_of(fresh);
    world_.on_disk = std::move(fresh.on_disk);
    servers_.forget();
    world_.servers = std::move(fresh.servers);
    return mode == LockMode::Exclusive && release_ended_stations(world_);
}

bool WorldKeeper::save(WorldLock& lock, DeferredRemovals& removals) {
    try {
        ++saves_;
        for (const Fault& f : world_.faults)
            if (f.kind == Fault::Kind::Save && f.nth == saves_)
                throw WorldError((world_.dir / kWorldFile).string() +
                                 ": cannot write: " + std::strerror(ENOSPC));
        // What outlives the stations is synced; what dies with them is only written.
        if (!save_texts(world_.dir, saved_texts(settings_, world_.servers), world_.on_disk,
                        world_.replacements))
            return true;
    } catch (const WorldError& e) {
        failures_.report(e.what(), false);
        world_.on_disk = {};  // not known now: the next save writes both
        set_stamp(std::nullopt);  // the servers in memory now differ from the disk: read it again
        lock.next_generation();  // part of it may have been written
        return false;
    }
    lock.next_generation();
    set_stamp(stamp_of(world_.dir, lock));
    remove_finished_files(world_.dir, world_.servers, &removals);
    return true;
}

fileserver::Reply WorldKeeper::answer(std::size_t connection, uint8_t function,
                                      std::span<const uint8_t> request) {
    const bool changes = fileserver::FileServer::changes_state(function, request);
    const LockMode mode = changes ? LockMode::Exclusive : LockMode::Shared;
    DeferredRemovals removals;  // finished files go after the lock is released
    std::optional<WorldLock> lock;
    bool released = false;
    try {
        lock.emplace(lock_world(world_.dir, mode));
        if (!current(*lock)) {
            set_stamp(std::nullopt);
            released = reload(mode);
            set_stamp(stamp_of(world_.dir, *lock));
        }
    } catch (const WorldError& e) {
        failures_.report(e.what());
        return fileserver::Reply{kNotKept, {}};
    }
    const ConnectionServers::Entry* s = servers_.find(connection);
    if (!s || !s->server) return fileserver::Reply{kNotKept, {}};
    fileserver::Reply reply = s->server->handle(s->caller, function, request);
    if (const std::string note = s->server->take_refusal_note(); !note.empty())
        failures_.report(note, false);  // a job file refused: said whatever NWLOG says
    if (!changes || (reply.completion != 0 && !released)) return reply;
    if (!save(*lock, removals) && reply.completion == 0) return fileserver::Reply{kNotKept, {}};
    return reply;
}

}  // namespace nwworld
