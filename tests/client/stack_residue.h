// Leaves a byte value over the stack below the caller. A test calls this just
// before the library, so that a local buffer the library reads without filling
// shows this value and not whatever zero the stack happened to hold.
#ifndef NW_TESTS_CLIENT_STACK_RESIDUE_H
#define NW_TESTS_CLIENT_STACK_RESIDUE_H

#include <cstddef>
#include <cstdint>

namespace nwtest {

[[gnu::noinline]] inline void leave_on_stack(uint8_t value) {
    volatile uint8_t area[64 * 1024];
    for (std::size_t i = 0; i < sizeof area; ++i) area[i] = value;
}

}  // namespace nwtest

#endif
