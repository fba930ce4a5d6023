/*
 * Prints an error to standard error and hands back the exit status, so that a caller can report
 * and return in one statement.
 */
#include "tools/nwbridge/bridge_messages.h"

#include <cstdio>

namespace nwbridge {

namespace {

constexpr const char* kSeeHelp = "Run with --help for more information.";

}  // namespace

int fail(const std::string& what) {
    std::fprintf(stderr, "nwbridge: %s\n", what.c_str());
    return 1;
}

int usage_error(const std::string& what) {
    std::fprintf(stderr, "nwbridge: %s\n%s\n", what.c_str(), kSeeHelp);
    return 2;
}

}  // namespace nwbridge
