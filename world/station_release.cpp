/*
 * Loads the world under its exclusive lock, frees what one station held there, and saves before
 * the lock goes.
 */
#include "world/station_release.h"

#include "world/world_keeping.h"

namespace nwworld {

void release_station(const std::filesystem::path& dir, const std::string& station) {
    World world;
    bool released = false;
    WorldLock lock = lock_for_change(dir, world, &released);
    // Ended stations released while loading need saving too.
    bool changed = released;
    for (auto& server : world.servers)
        changed |= server->release_stations([&](const std::string& s) { return s == station; });
    if (changed) save_changed(lock, world);
}

}  // namespace nwworld
