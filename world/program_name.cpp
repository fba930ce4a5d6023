/*
 * Falls back to "nwstation" when glibc's program_invocation_short_name is null or empty.
 */
#include "world/program_name.h"

#include <cerrno>

namespace nwworld {

const char* program_name() {
    const char* name = program_invocation_short_name;
    return name && *name ? name : "nwstation";
}

}  // namespace nwworld
