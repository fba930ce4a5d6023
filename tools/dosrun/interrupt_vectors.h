// Interrupt vectors that programs may set, for a run in which a program
// hooks them and stays resident. Each interrupt the machine serves (INT 10h,
// 16h, 20h, 21h and 2Fh) gets a stub of its own, INT n then RETF 2,
// and its vector points there. An INT whose vector is still its default goes
// straight to the machine, as in a run without vectors; an INT whose vector
// a program changed enters that handler as the processor would. A handler
// that chains to the old vector reaches the stub: its INT goes to the
// machine, and the RETF 2 after it (which the emulated CPU makes itself)
// returns past the caller's FLAGS, so that the carry the machine answered
// reaches the caller.
#ifndef NW_TOOLS_DOSRUN_INTERRUPT_VECTORS_H
#define NW_TOOLS_DOSRUN_INTERRUPT_VECTORS_H

#include <cstdint>

#include "port/port.h"
#include "workstation/memory.h"

namespace dosrun {

// In the BIOS segment, 8 bytes a stub from kStubsOffset on, in the order of
// kStubbedInterrupts (the IRET of the other vectors lies further on).
inline constexpr uint16_t kStubSegment = 0xF000;
inline constexpr uint16_t kStubsOffset = 0xE000;
inline constexpr uint8_t kStubbedInterrupts[] = {0x10, 0x16, 0x20, 0x21, 0x2F};

// Writes the stubs and points the stubbed vectors at them; the others stay
// as lay_out_machine left them (an IRET).
void install_vector_stubs(ws::ConventionalMemory& memory);

// The vector as install_vector_stubs leaves it.
port::FarPtr default_vector(uint8_t number);

// Whether vector `number` is still its default.
bool is_default_vector(ws::ConventionalMemory& memory, uint8_t number);
// Whether INT `number`, whose instruction ends at cs:next, is a stub's own:
// the old vector that a handler chained to.
bool is_stub_trap(uint8_t number, uint16_t cs, uint16_t next);

// Vector `number` as it lies in the table at 0:0.
port::FarPtr vector_at(ws::ConventionalMemory& memory, uint8_t number);

}  // namespace dosrun

#endif
