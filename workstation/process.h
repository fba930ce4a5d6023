// A program's run on the simulated workstation, from the start of its
// station to its end: the one start-up that the host programs and dosrun
// share.
#ifndef NW_WORKSTATION_PROCESS_H
#define NW_WORKSTATION_PROCESS_H

#include <memory>

#include "workstation/memory.h"
#include "workstation/workstation.h"
#include "world/world.h"

namespace ws {

// How a station's run ended: the program ended itself (DOS 4Ch, or its
// process ended without it), or it was stopped from outside before it did.
enum class StationEnd { ProgramEnded, ProgramStopped };

class StationRun {
public:
    // Builds the workstation over `memory` from the world in NWSTATION (the
    // demo world without it), with the trace in NWTRACE. The world's file
    // servers then keep each answered change on disk as they answer it; a
    // station whose process has ended loses what it held at the next open.
    // Throws WorldError or std::runtime_error saying what is wrong. What the
    // process does at the run's end and at a kill fault (on_exit, on_kill)
    // and its signal dispositions are its own start-up's to install.
    explicit StationRun(Memory& memory);
    StationRun(const StationRun&) = delete;
    StationRun& operator=(const StationRun&) = delete;

    Workstation& workstation() { return *workstation_; }

    // The station's run is over: keeps what the servers answered and closes
    // the trace. The first call counts; later ones do nothing.
    void end(StationEnd how);

private:
    std::unique_ptr<Workstation> workstation_;
    bool ended_ = false;
};

}  // namespace ws

#endif
