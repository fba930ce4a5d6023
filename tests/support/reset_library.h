// Puts every library global back to its program-start value, so that each
// test begins as a fresh process would.
#ifndef NW_TESTS_SUPPORT_RESET_LIBRARY_H
#define NW_TESTS_SUPPORT_RESET_LIBRARY_H

#include <cstring>

#include "client/library_internal.h"

namespace nwtest {

inline void reset_library_state() {
    __NWCallsIsInitialized = 0;
    _NWShellIsLoaded = 0;
    _NWVLMIsLoaded = 0;
    _NWShellState = 0;
    _NWVLMState = 0;
    _NWVLMEntry = FAR_NULL;
    std::memset(NWCallsDBCSVector, 0, sizeof NWCallsDBCSVector);
    _NWInitCalled = 0;
    _NWInitResult = 0;
}

}  // namespace nwtest

#endif
