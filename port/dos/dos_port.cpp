// port/ on real-mode DOS: interrupts, the far call and far memory as the
// instructions themselves. The compiled code relies on DS = ES = SS, on EBX
// and EBP (which it may use for its own values) and on a clear direction
// flag; every routine here gives all of them back as it found them.
#include "port/port.h"

namespace port {

static_assert(sizeof(Registers) == 20 && offsetof(Registers, ax) == 0 &&
              offsetof(Registers, bx) == 2 && offsetof(Registers, cx) == 4 &&
              offsetof(Registers, dx) == 6 && offsetof(Registers, si) == 8 &&
              offsetof(Registers, di) == 10 && offsetof(Registers, bp) == 12 &&
              offsetof(Registers, ds) == 14 && offsetof(Registers, es) == 16 &&
              offsetof(Registers, flags) == 18);

// The interrupt bodies, one per vector, each in its own section so that the
// link keeps only those used, and one tail they share. The registers travel
// two to a 32-bit register, in the order of Registers, in and out:
// EAX = BX:AX, ECX = DX:CX, ESI = DI:SI, EDX = DS:BP, EBX = flags:ES (flags
// out only); the upper halves are rebuilt, whatever the interrupt left in
// them, and EDI is scratch. A body loads every register, runs INT n, and
// the tail gathers every register and the flags into the same places and
// gives back the caller's EBP, DS and ES (= SS) and a clear direction flag.
// The only memory they write is the caller's EBP and the flags on the stack,
// so a caller's Registers can live in registers, and one in memory can move
// with five 32-bit loads and stores.
#define NW_INTERRUPT_BODY(n)                                       \
    asm(".pushsection .text.nw_int" #n "_body, \"ax\"\n"          \
        "nw_int" #n "_body:\n\t"                                   \
        "pushl %ebp\n\t"                                           \
        "movw %bx, %es\n\t"                                        \
        "movl %edx, %ebp\n\t"                                      \
        "shrl $16, %edx\n\tmovw %dx, %ds\n\t"                       \
        "movl %eax, %ebx\n\tshrl $16, %ebx\n\t"                     \
        "movl %ecx, %edx\n\tshrl $16, %edx\n\t"                     \
        "movl %esi, %edi\n\tshrl $16, %edi\n\t"                     \
        "int $0x" #n "\n\t"                                        \
        "jmp nw_interrupt_tail\n"                                  \
        ".popsection")

asm(".pushsection .text.nw_interrupt_tail, \"ax\"\n"
    "nw_interrupt_tail:\n\t"
    "pushfw\n\t"
    "shll $16, %ebx\n\tmovw %ax, %bx\n\tmovl %ebx, %eax\n\t"
    "shll $16, %edx\n\tmovw %cx, %dx\n\tmovl %edx, %ecx\n\t"
    "shll $16, %edi\n\tmovw %si, %di\n\tmovl %edi, %esi\n\t"
    "movw %ds, %dx\n\tshll $16, %edx\n\tmovw %bp, %dx\n\t"
    "popw %bx\n\tshll $16, %ebx\n\tmovw %es, %bx\n\t"
    "movw %ss, %bp\n\tmovw %bp, %ds\n\tmovw %bp, %es\n\t"
    "popl %ebp\n\t"
    "cld\n\t"
    "retl\n"
    ".popsection");

NW_INTERRUPT_BODY(21);
NW_INTERRUPT_BODY(2f);
NW_INTERRUPT_BODY(10);
NW_INTERRUPT_BODY(16);

// Packs r into the body's registers, calls the body and unpacks them. Inlined
// into every caller, so that the packing of what the caller sets as constants
// and the unpacking of what it never reads fold away.
#define NW_INTERRUPT_CALL(n, r)                                                        \
    do {                                                                               \
        uint32_t a = (r).ax | static_cast<uint32_t>((r).bx) << 16;                     \
        uint32_t c = (r).cx | static_cast<uint32_t>((r).dx) << 16;                     \
        uint32_t si = (r).si | static_cast<uint32_t>((r).di) << 16;                    \
        uint32_t d = (r).bp | static_cast<uint32_t>((r).ds) << 16;                     \
        uint32_t b = (r).es;                                                           \
        uint32_t scratch;                                                              \
        asm volatile("calll nw_int" #n "_body"                                         \
                     : "+a"(a), "+b"(b), "+c"(c), "+d"(d), "+S"(si), "=D"(scratch)     \
                     :                                                                 \
                     : "memory", "cc");                                                \
        (r).ax = static_cast<uint16_t>(a);                                             \
        (r).bx = static_cast<uint16_t>(a >> 16);                                       \
        (r).cx = static_cast<uint16_t>(c);                                             \
        (r).dx = static_cast<uint16_t>(c >> 16);                                       \
        (r).si = static_cast<uint16_t>(si);                                            \
        (r).di = static_cast<uint16_t>(si >> 16);                                      \
        (r).bp = static_cast<uint16_t>(d);                                             \
        (r).ds = static_cast<uint16_t>(d >> 16);                                       \
        (r).es = static_cast<uint16_t>(b);                                             \
        (r).flags = static_cast<uint16_t>(b >> 16);                                    \
    } while (false)

// Inlined into their callers at the link (the compiler warns that an
// always_inline function seen by other files may not be inlined; the link's
// optimiser does inline it).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
__attribute__((always_inline)) void int21(Registers& r) { NW_INTERRUPT_CALL(21, r); }
__attribute__((always_inline)) void int2f(Registers& r) { NW_INTERRUPT_CALL(2f, r); }
__attribute__((always_inline)) void int10(Registers& r) { NW_INTERRUPT_CALL(10, r); }
__attribute__((always_inline)) void int16(Registers& r) { NW_INTERRUPT_CALL(16, r); }
#pragma GCC diagnostic pop

namespace {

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
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    // Tells the compiler what the memory model guarantees, so that it drops
    // the masking of the upper half.
    if (address > 0xFFFF) __builtin_unreachable();
    return FarPtr{static_cast<uint16_t>(address), data_segment()};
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

// A word is read and written a byte at a time, low byte first, so that one
// at offset FFFFh wraps to offset 0 of the segment as a 16-bit offset does
// (the processor would fault on a word access there); the 16-bit increment
// leaves the offset register's upper half zero.
uint16_t read16(FarPtr p) {
    uint16_t value;
    uint32_t offset = p.offset;
    asm volatile("movw %w2, %%fs\n\tmovb %%fs:(%1), %b0\n\tincw %w1\n\tmovb %%fs:(%1), %h0"
                 : "=&Q"(value), "+r"(offset)
                 : "r"(p.segment)
                 : "memory");
    return value;
}

void write16(FarPtr p, uint16_t value) {
    uint32_t offset = p.offset;
    asm volatile("movw %w1, %%fs\n\tmovb %b2, %%fs:(%0)\n\tincw %w0\n\tmovb %h2, %%fs:(%0)"
                 : "+r"(offset)
                 : "r"(p.segment), "Q"(value)
                 : "memory");
}

}  // namespace port
