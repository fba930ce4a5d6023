// The workstation of a program's process on the host: built on first use from
// the world in NWSTATION (or the demo world), with the trace of NWTRACE.
#ifndef NW_WORKSTATION_PROCESS_H
#define NW_WORKSTATION_PROCESS_H

#include "workstation/machine.h"

namespace ws {

ws::Machine& process_machine();

}  // namespace ws

#endif
