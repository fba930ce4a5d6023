// Failures of the simulated machine that the program cannot see (the world
// cannot be read or written, the trace cannot be written, written bytes were
// not kept): each is printed on stderr under the program's name, and the run
// then ends with status 1 even where the program itself would end with 0.
// One that fails the run also stops it at the machine's gate.
#ifndef NW_WORLD_MACHINE_FAILURE_H
#define NW_WORLD_MACHINE_FAILURE_H

#include <string>

namespace nwworld {

// Prints "PROGRAM: what" on stderr, and nothing more: for a failure that
// belongs to no machine's run (a world that cannot be opened for one).
void say_machine_failure(const std::string& what);

// The failures one machine's run reported: each workstation has its own,
// and hands it to the components below it that can fail unseen (DOS, the
// gathered writes, the world's keeper). Another machine's failure, in the
// same thread or not, is none of this run's.
class MachineFailures {
public:
    // Prints "PROGRAM: what" on stderr; `fails_run` marks the run as failed.
    void report(const std::string& what, bool fails_run = true);

    // Whether a failure that fails the run was reported.
    bool failed() const { return failed_; }

    // The exit status the run ends with: `status`, or 1 when it is 0 and the run failed.
    int exit_status(int status) const { return status == 0 && failed_ ? 1 : status; }

private:
    bool failed_ = false;
};

}  // namespace nwworld

#endif
