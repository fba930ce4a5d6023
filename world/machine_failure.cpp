/*
 * Prints each failure at once and remembers whether one failed the run; nothing clears that mark
 * again.
 */
#include "world/machine_failure.h"

#include <cstdio>

#include "world/program_name.h"

namespace nwworld {

void say_machine_failure(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_name(), what.c_str());
}

void MachineFailures::report(const std::string& what, bool fails_run) {
    say_machine_failure(what);
    if (fails_run) failed_ = true;
}

}  // namespace nwworld
