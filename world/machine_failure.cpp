#include "world/machine_failure.h"

#include <cstdio>

#include "world/program_name.h"

namespace ws {

// Counted per thread: a station's run is one thread, and nwbridge serves
// several stations at once, so one station's failure stops only its own run.
thread_local constinit unsigned machine_failure_count = 0;

void report_machine_failure(const std::string& what, bool fails_run) {
    std::fprintf(stderr, "%s: %s\n", program_name(), what.c_str());
    if (fails_run) ++machine_failure_count;
}

bool machine_failed() { return machine_failure_count != 0; }

int honest_exit_status(int status) { return status == 0 && machine_failure_count != 0 ? 1 : status; }

}  // namespace ws
