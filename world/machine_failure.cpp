#include "world/machine_failure.h"

#include <cstdio>

#include "world/program_name.h"

namespace ws {

namespace {
// Counted per thread: a station's run is one thread, and nwbridge serves
// several stations at once, so one station's failure stops only its own run.
thread_local unsigned failures = 0;
}

void report_machine_failure(const std::string& what, bool fails_run) {
    std::fprintf(stderr, "%s: %s\n", program_name(), what.c_str());
    if (fails_run) ++failures;
}

bool machine_failed() { return failures != 0; }

unsigned machine_failures() { return failures; }

int honest_exit_status(int status) { return status == 0 && failures != 0 ? 1 : status; }

}  // namespace ws
