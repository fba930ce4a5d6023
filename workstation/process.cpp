/*
 * Turns two environment variables into a workstation and ends its run once: the constructor picks
 * the world, moves it into the Workstation and then starts that workstation's run log, which end()
 * may write to before it finishes the workstation.
 */
#include "workstation/process.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "world/world_keeping.h"

namespace ws {

StationRun::StationRun(Memory& memory) {
    const char* dir = std::getenv("NWSTATION");
    const char* trace = std::getenv("NWTRACE");
    nwworld::World world;
    if (dir && *dir) {
        // With `ec` passed, a failed lookup answers false instead of throwing, so it too ends in
        // the WorldError below.
        std::error_code ec;
        if (!std::filesystem::is_directory(dir, ec))
            throw nwworld::WorldError(std::string(dir) +
                                      (std::filesystem::exists(dir, ec)
                                           ? ": not a world directory (NWSTATION)"
                                           : ": no such world directory (NWSTATION)"));
        // The world is kept request by request from here on; no lock is held
        // between requests.
        world = nwworld::open_world(dir);
    } else {
        world = nwworld::demo_world();
    }
    WorkstationOptions options;
    if (trace && *trace) options.trace = trace;
    workstation_ = std::make_unique<Workstation>(std::move(world), memory, options);
    // An empty NWSTATION counts as unset, as in the branch above.
    workstation_->run_log().begin(!(dir && *dir));  // the demo world
}

void StationRun::end(StationEnd how) {
    if (ended_) return;
    ended_ = true;
    if (how == StationEnd::ProgramEnded)
        workstation_->run_log().log_run_end(workstation_->world(),
                                            workstation_->key_input_ended());
    workstation_->finish();
}

}  // namespace ws
