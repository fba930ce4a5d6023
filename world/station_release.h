// A station that ends while the process serving it goes on (a DOS machine
// nwbridge serves, switched off or gone) loses what it held on the world's
// servers at once, as a process's stations do once the process has ended.
#ifndef NW_WORLD_STATION_RELEASE_H
#define NW_WORLD_STATION_RELEASE_H

#include <filesystem>
#include <string>

namespace nwworld {

// Under the world's exclusive lock: `station` is detached from every queue
// and the jobs it had in service go back; saved when that changed the world.
// Throws WorldError.
void release_station(const std::filesystem::path& dir, const std::string& station);

}  // namespace nwworld

#endif
