// Who a program's process is as a station on the world's file servers, and
// whether a station named in a saved world still runs. A station is the
// process id paired with the process's start time and the machine's boot id,
// so that a process id handed out again later names another station.
#ifndef NW_WORLD_STATION_H
#define NW_WORLD_STATION_H

#include <string>

namespace ws {

// This process as a station: "PID:START:BOOT" (START in clock ticks since boot).
const std::string& this_station();

// Whether `station` has the form this_station() gives.
bool is_station_name(const std::string& station);

// Whether the process that `station` names has ended (or never ran on this
// boot of the machine). A process that has ended but is not yet waited for
// has ended too.
bool station_gone(const std::string& station);

}  // namespace ws

#endif
