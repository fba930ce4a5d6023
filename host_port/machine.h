// The host side of the port: which machine answers the program's interrupts
// and far calls, and the memory its far pointers name.
#ifndef NW_HOST_PORT_MACHINE_H
#define NW_HOST_PORT_MACHINE_H

#include "workstation/machine.h"
#include "workstation/memory.h"
#include "workstation/workstation.h"

namespace port::host {

// Installs the machine that answers from now on; nullptr goes back to the
// process's own workstation. Tests install workstations and scripted machines.
void install(ws::Machine* machine);

// The installed machine, else the process's workstation.
ws::Machine& current();

// The process's own workstation, started on first use (ws::StationRun) over
// memory(). Its station's run ends at DOS 4Ch, which ends the process with
// the status, or when the process ends otherwise. A world that cannot be
// loaded ends the process with status 1 after "PROGRAM: ..." on stderr, under
// the program's own name (kestor, mundivel, ...).
ws::Workstation& process_workstation();

// The memory behind every far pointer of this process.
ws::HostMemory& memory();

}  // namespace port::host

#endif
