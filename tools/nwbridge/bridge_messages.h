// How nwbridge says what went wrong on standard error, and the exit status
// that goes with it.
#ifndef NW_TOOLS_NWBRIDGE_BRIDGE_MESSAGES_H
#define NW_TOOLS_NWBRIDGE_BRIDGE_MESSAGES_H

#include <string>

namespace nwbridge {

// "nwbridge: WHAT"; status 1.
int fail(const std::string& what);
// "nwbridge: WHAT" and where to read more; status 2.
int usage_error(const std::string& what);

}  // namespace nwbridge

#endif
