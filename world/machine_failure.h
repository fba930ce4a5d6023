// Failures of the simulated machine that the program cannot see (the world
// cannot be read or written, the trace cannot be written, written bytes were
// not kept): each is printed on stderr under the program's name, and the run
// then ends with status 1 even where the program itself would end with 0.
// One that fails the run also stops it at the machine's gate.
#ifndef NW_WORLD_MACHINE_FAILURE_H
#define NW_WORLD_MACHINE_FAILURE_H

#include <string>

namespace ws {

// Prints "PROGRAM: what" on stderr; `fails_run` marks the run as failed.
void report_machine_failure(const std::string& what, bool fails_run = true);

// Whether this thread reported a failure that fails the run.
bool machine_failed();

// How many failures that fail the run this thread reported so far (the
// machine's gate stops the run when the count grows). A station's run is one
// thread, so a failure in one of nwbridge's stations stops no other.
extern thread_local constinit unsigned machine_failure_count;  // machine_failures()
inline unsigned machine_failures() { return machine_failure_count; }

// The exit status a run ends with: `status`, or 1 when it is 0 and the machine failed.
int honest_exit_status(int status);

}  // namespace ws

#endif
