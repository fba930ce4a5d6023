// The machine boundary. The client library and the C runtime reach DOS, the
// requester and memory outside their own segment only through these calls.
// On the host they go to the simulated workstation (host_port/); on DOS they
// become the real instructions.
//
// Memory model: that of a .COM program. Code, data and stack share one
// 64 KiB segment (CS = DS = ES = SS), so a pointer's value is its offset and
// to_far pairs it with data_segment(). Every other memory is reached through
// far pointers and read8/write8/read16/write16.
#ifndef NW_PORT_PORT_H
#define NW_PORT_PORT_H

#include <stddef.h>
#include <stdint.h>

namespace port {

// A real-mode far address: offset word, then segment word.
struct __attribute__((packed)) FarPtr {
    uint16_t offset;
    uint16_t segment;
};
static_assert(sizeof(FarPtr) == 4);

inline constexpr FarPtr far_null() { return FarPtr{0, 0}; }
inline constexpr bool is_null(FarPtr p) { return p.offset == 0 && p.segment == 0; }
// The address n bytes further on in the same segment (16-bit offset arithmetic).
inline constexpr FarPtr far_add(FarPtr p, uint16_t n) {
    p.offset = static_cast<uint16_t>(p.offset + n);
    return p;
}

// CPU registers as an interrupt or far call sees them. Bit 0 of flags is carry.
struct Registers {
    uint16_t ax, bx, cx, dx, si, di, bp, ds, es, flags;
};

inline constexpr uint16_t FLAG_CARRY = 0x0001;

// Software interrupts: every register is loaded from r, and every register,
// flags included, is written back.
void int21(Registers& r);
void int2f(Registers& r);
void int10(Registers& r);
void int16(Registers& r);

// Pushes first, second and third (third ends on top) and far-calls entry.
// The entry removes the three words; bp and flags of r are neither loaded nor
// written, every other register is loaded and written back.
void far_call(FarPtr entry, Registers& r, uint16_t first, uint16_t second, uint16_t third);

// Far pointers for objects of this program, and back. A null pointer maps to 0:0.
FarPtr to_far(const void* p);
void* to_native(FarPtr p);

// Far memory, one byte or one word (low byte first) at a time.
uint8_t read8(FarPtr p);
void write8(FarPtr p, uint8_t value);
uint16_t read16(FarPtr p);
void write16(FarPtr p, uint16_t value);

// The segment of the program's own data, and what ES holds between the
// port's calls: the same segment, since each call sets ES back to it (a .COM
// program's segments are one). What a call answers in ES is in its Registers.
uint16_t data_segment();
uint16_t current_es();

}  // namespace port

#endif
