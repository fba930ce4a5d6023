#include "workstation/process.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <optional>

#include "port/host/machine.h"
#include "workstation/workstation.h"
#include "workstation/machine_failure.h"
#include "workstation/world.h"
#include "workstation/world_keeping.h"

namespace ws {

namespace {

Workstation* process_workstation = nullptr;

void finish_at_exit() {
    if (process_workstation) process_workstation->finish();
}

[[noreturn]] void fail(const char* what) {
    report_machine_failure(what);
    std::exit(honest_exit_status(0));
}

}  // namespace

ws::Machine& process_machine() {
    if (process_workstation) return *process_workstation;
    // Built once and never destroyed: it must outlive every static object
    // that may still reach it while the process ends.
    try {
        const char* dir = std::getenv("NWSTATION");
        const char* trace = std::getenv("NWTRACE");
        World world;
        if (dir && *dir) {
            if (!std::filesystem::is_directory(dir))
                throw WorldError(std::string(dir) + ": no such world directory (NWSTATION)");
            world = open_world(dir);
        } else {
            world = demo_world();
        }
        WorkstationOptions options;
        if (trace && *trace) options.trace = trace;
        process_workstation = new Workstation(std::move(world), port::host::memory(), options);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    std::atexit(finish_at_exit);
    return *process_workstation;
}

}  // namespace ws
