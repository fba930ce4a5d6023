// KESTOR run in a child of the test process on a world directory, with a
// machine of the test's own in front of the workstation: its main on the
// host build, KESTOR.COM in the emulated CPU on the dos build.
#ifndef NW_TESTS_PROGRAMS_KESTOR_IN_PROCESS_H
#define NW_TESTS_PROGRAMS_KESTOR_IN_PROCESS_H

#include <functional>
#include <memory>

#include "tests/programs/world_dir.h"
#include "workstation/machine.h"
#include "workstation/memory.h"
#include "workstation/workstation.h"

namespace nwtest {

// Makes the machine the program's calls go to, in front of `inner`, the
// workstation; `memory` is the program's.
using MachineInFront =
    std::function<std::unique_ptr<ws::Machine>(ws::Machine& inner, ws::Memory& memory)>;

// Runs "KESTOR FS1 PRINTQ_0" on `w` (as written: write_world is not called)
// in a child process, in w.cwd; `with_station` is given the workstation
// there once it is built, before the program starts. The result's output
// and status are the program's.
ProgramResult kestor_in_child(const WorldDir& w, const MachineInFront& machine,
                              const std::function<void(ws::Workstation&)>& with_station = {});

}  // namespace nwtest

#endif
