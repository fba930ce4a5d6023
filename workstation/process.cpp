#include "workstation/process.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ws {

StationRun::StationRun(Memory& memory) {
    const char* dir = std::getenv("NWSTATION");
    const char* trace = std::getenv("NWTRACE");
    World world;
    if (dir && *dir) {
        if (!std::filesystem::is_directory(dir))
            throw WorldError(std::string(dir) + ": no such world directory (NWSTATION)");
        lock_.emplace(lock_world(dir));
        world = load_world(dir);
    } else {
        world = demo_world();
    }
    WorkstationOptions options;
    if (trace && *trace) options.trace = trace;
    workstation_ = std::make_unique<Workstation>(std::move(world), memory, options);
}

void StationRun::end(StationEnd) {
    if (ended_) return;
    ended_ = true;
    workstation_->finish();
}

}  // namespace ws
