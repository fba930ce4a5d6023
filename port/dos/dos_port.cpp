// port/ on real-mode DOS: interrupts, the far call and far memory as the
// instructions themselves. The compiled code relies on DS = ES = SS, on EBX
// and EBP (which it may use for its own values) and on a clear direction
// flag; every routine here gives all of them back as it found them.
#include "port/port.h"

namespace port {

static_assert(offsetof(Registers, ax) == 0 && offsetof(Registers, bx) == 2 &&
              offsetof(Registers, cx) == 4 && offsetof(Registers, dx) == 6 &&
              offsetof(Registers, si) == 8 && offsetof(Registers, di) == 10 &&
              offsetof(Registers, bp) == 12 && offsetof(Registers, ds) == 14 &&
              offsetof(Registers, es) == 16 && offsetof(Registers, flags) == 18);

namespace {

// INT n with every register loaded from r (DS, ES and BP included; the
// flags are not loaded) and every register and the flags stored back in r.
// EBX carries &r; the caller's EBP, DS, ES and EBX wait on the stack.
template <uint8_t N>
__attribute__((always_inline)) inline void interrupt(Registers& r) {
    asm volatile(
        "pushl %%ebp\n\t"
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "pushl %%ebx\n\t"
        "movw 0(%%ebx), %%ax\n\t"
        "movw 4(%%ebx), %%cx\n\t"
        "movw 6(%%ebx), %%dx\n\t"
        "movw 8(%%ebx), %%si\n\t"
        "movw 10(%%ebx), %%di\n\t"
        "movw 12(%%ebx), %%bp\n\t"
        "movw 16(%%ebx), %%es\n\t"
        "pushw 14(%%ebx)\n\t"
        "movw 2(%%ebx), %%bx\n\t"
        "popw %%ds\n\t"
        "int %[n]\n\t"
        // Stack: BX, DS, flags, &r, caller's ES, DS, EBP.
        "pushfw\n\t"
        "pushw %%ds\n\t"
        "pushw %%bx\n\t"
        "movw 12(%%esp), %%bx\n\t"
        "movw %%bx, %%ds\n\t"
        "movl 6(%%esp), %%ebx\n\t"
        "movw %%ax, 0(%%ebx)\n\t"
        "movw %%cx, 4(%%ebx)\n\t"
        "movw %%dx, 6(%%ebx)\n\t"
        "movw %%si, 8(%%ebx)\n\t"
        "movw %%di, 10(%%ebx)\n\t"
        "movw %%bp, 12(%%ebx)\n\t"
        "movw %%es, 16(%%ebx)\n\t"
        "popw 2(%%ebx)\n\t"
        "popw 14(%%ebx)\n\t"
        "popw 18(%%ebx)\n\t"
        "popl %%ebx\n\t"
        "popw %%es\n\t"
        "popw %%ds\n\t"
        "popl %%ebp\n\t"
        "cld"
        :
        : "b"(&r), [n] "i"(N)
        : "eax", "ecx", "edx", "esi", "edi", "memory", "cc");
}

// What the far call's assembly reads, reached through one register.
struct FarCall {
    Registers* r;
    FarPtr entry;
    uint16_t first, second, third;
};
static_assert(offsetof(FarCall, r) == 0 && offsetof(FarCall, entry) == 4 &&
              offsetof(FarCall, first) == 8 && offsetof(FarCall, second) == 10 &&
              offsetof(FarCall, third) == 12);

}  // namespace

void int21(Registers& r) { interrupt<0x21>(r); }
void int2f(Registers& r) { interrupt<0x2F>(r); }
void int10(Registers& r) { interrupt<0x10>(r); }
void int16(Registers& r) { interrupt<0x16>(r); }

void far_call(FarPtr entry, Registers& r, uint16_t first, uint16_t second, uint16_t third) {
    FarCall call{&r, entry, first, second, third};
    asm volatile(
        "pushl %%ebp\n\t"
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "pushl %%ebx\n\t"
        "pushl 4(%%ebx)\n\t"
        "pushw 8(%%ebx)\n\t"
        "pushw 10(%%ebx)\n\t"
        "pushw 12(%%ebx)\n\t"
        "movl 0(%%ebx), %%ebx\n\t"
        "movw 0(%%ebx), %%ax\n\t"
        "movw 4(%%ebx), %%cx\n\t"
        "movw 6(%%ebx), %%dx\n\t"
        "movw 8(%%ebx), %%si\n\t"
        "movw 10(%%ebx), %%di\n\t"
        "movw 16(%%ebx), %%es\n\t"
        "pushw 14(%%ebx)\n\t"
        "movw 2(%%ebx), %%bx\n\t"
        "popw %%ds\n\t"
        // The entry lies above the three words; it returns with RETF 6.
        "lcallw *6(%%esp)\n\t"
        // Stack: BX, DS, the entry, &call, caller's ES, DS, EBP.
        "pushw %%ds\n\t"
        "pushw %%bx\n\t"
        "movw 14(%%esp), %%bx\n\t"
        "movw %%bx, %%ds\n\t"
        "movl 8(%%esp), %%ebx\n\t"
        "movl 0(%%ebx), %%ebx\n\t"
        "movw %%ax, 0(%%ebx)\n\t"
        "movw %%cx, 4(%%ebx)\n\t"
        "movw %%dx, 6(%%ebx)\n\t"
        "movw %%si, 8(%%ebx)\n\t"
        "movw %%di, 10(%%ebx)\n\t"
        "movw %%es, 16(%%ebx)\n\t"
        "popw 2(%%ebx)\n\t"
        "popw 14(%%ebx)\n\t"
        "addl $4, %%esp\n\t"
        "popl %%ebx\n\t"
        "popw %%es\n\t"
        "popw %%ds\n\t"
        "popl %%ebp\n\t"
        "cld"
        :
        : "b"(&call)
        : "eax", "ecx", "edx", "esi", "edi", "memory", "cc");
}

uint16_t data_segment() {
    uint16_t ds;
    asm("movw %%ds, %0" : "=r"(ds));
    return ds;
}

uint16_t current_es() {
    uint16_t es;
    asm volatile("movw %%es, %0" : "=r"(es));
    return es;
}

// Every object of the program lies in its one segment, so its offset is its
// address.
FarPtr to_far(const void* p) {
    if (p == nullptr) return far_null();
    return FarPtr{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)), data_segment()};
}

// Only an address in the program's own segment has a native pointer.
void* to_native(FarPtr p) {
    if (is_null(p) || p.segment != data_segment()) return nullptr;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(p.offset));
}

// Far memory goes through FS, which the compiled code never uses. The offset
// register's upper half is zero, so every address stays inside the segment.
uint8_t read8(FarPtr p) {
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(value)
                 : "r"(p.segment), "r"(static_cast<uint32_t>(p.offset))
                 : "memory");
    return value;
}

void write8(FarPtr p, uint8_t value) {
    asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
                 :
                 : "r"(p.segment), "r"(static_cast<uint32_t>(p.offset)), "q"(value)
                 : "memory");
}

// A word at offset FFFFh wraps to offset 0 of the segment, as a 16-bit
// offset does; the processor itself would fault on such an access.
uint16_t read16(FarPtr p) {
    if (p.offset == 0xFFFF) {
        return static_cast<uint16_t>(read8(p) | (read8(far_add(p, 1)) << 8));
    }
    uint16_t value;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
                 : "=r"(value)
                 : "r"(p.segment), "r"(static_cast<uint32_t>(p.offset))
                 : "memory");
    return value;
}

void write16(FarPtr p, uint16_t value) {
    if (p.offset == 0xFFFF) {
        write8(p, static_cast<uint8_t>(value));
        write8(far_add(p, 1), static_cast<uint8_t>(value >> 8));
        return;
    }
    asm volatile("movw %w0, %%fs\n\tmovw %2, %%fs:(%1)"
                 :
                 : "r"(p.segment), "r"(static_cast<uint32_t>(p.offset)), "r"(value)
                 : "memory");
}

}  // namespace port
