/*
 * Prints each failure to stderr and, when it fails the run, latches a process-wide flag that turns
 * exit status 0 into 1.
 */
#include "workstation/machine_failure.h"

#include <cstdio>

#include "workstation/program_name.h"

namespace ws {

namespace {
bool failed = false;
}

void report_machine_failure(const std::string& what, bool fails_run) {
    std::fprintf(stderr, "%s: %s\n", program_name(), what.c_str());
    failed = failed || fails_run;
}

bool machine_failed() { return failed; }

int honest_exit_status(int status) { return status == 0 && failed ? 1 : status; }

}  // namespace ws
