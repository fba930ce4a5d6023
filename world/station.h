// Who a program's process is as a station on the world's file servers, and
// whether a station named in a saved world still runs. A station is the
// process id paired with the process's start time and the machine's boot id,
// so that a process id handed out again later names another station. A
// process that serves several stations (nwbridge, one for each DOS machine)
// names each by its number after a slash.
#ifndef NW_WORLD_STATION_H
#define NW_WORLD_STATION_H

#include <string>

namespace nwworld {

// This process as a station: "PID:START:BOOT" (START in clock ticks since boot).
const std::string& this_station();

// Station `number` (from 1) that this process serves: "PID:START:BOOT/N".
std::string served_station(unsigned number);

// Whether `station` has the form this_station() gives.
bool is_station_name(const std::string& station);

// Whether the process that `station` names has ended (or never ran on this
// boot of the machine). A process that has ended but is not yet waited for
// has ended too. A station the process serves ends with it, or before it
// when the process releases what the station held (release_station).
bool station_gone(const std::string& station);

}  // namespace nwworld

#endif
