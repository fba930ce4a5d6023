// The host side of the port: which machine answers the program's interrupts
// and far calls, and the memory its far pointers name.
#ifndef NW_PORT_HOST_MACHINE_H
#define NW_PORT_HOST_MACHINE_H

#include "workstation/machine.h"
#include "workstation/memory.h"

namespace port::host {

// Installs the machine that answers from now on; nullptr goes back to the
// process's own workstation. Tests install workstations and scripted machines.
void install(ws::Machine* machine);

// The installed machine, else the process's workstation, built on first use
// from the world in NWSTATION (or the demo world).
ws::Machine& current();

// The memory behind every far pointer of this process.
ws::HostMemory& memory();

}  // namespace port::host

#endif
