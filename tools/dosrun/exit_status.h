// dosrun's own exit statuses. A program's status is the low byte of what it
// passed to DOS 4Ch, and MUNDIVEL passes the low byte of a completion code:
// the requester's (01h, 0Fh, 11h, 36h, FFh) or a server's (80h and up). 125
// is none of these and, as elsewhere, says the runner itself failed.
#ifndef NW_TOOLS_DOSRUN_EXIT_STATUS_H
#define NW_TOOLS_DOSRUN_EXIT_STATUS_H

namespace dosrun {

inline constexpr int kStatusUsage = 2;     // bad command line, nothing run
inline constexpr int kStatusNotRun = 125;  // the program could not be run to its end

}  // namespace dosrun

#endif
