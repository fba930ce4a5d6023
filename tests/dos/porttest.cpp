// PORTTEST: checks port/dos on a real processor. An interrupt handler of its
// own (on INT 2Fh, put back afterwards) and a far-call entry of its own
// change every register in a known way; the port must hand in every register
// of the block, bring every one back, and keep the program's own DS, ES, EBX
// and EBP. Far memory is checked through another segment value and across
// the end of a segment. Prints "port ok" and ends with 0, or prints each
// difference and ends with 1.
#include <stddef.h>
#include <stdint.h>

#include "crt/format_output.h"
#include "crt/process_exit.h"
#include "port/port.h"

// The handler adds 1 to 7 to AX, BX, CX, DX, SI, DI and BP, swaps DS and ES,
// and returns with carry set. The entry adds 1 to AX, 2 to BX and 4 to DX,
// puts the three stacked words into DI (first), SI (second) and CX (third),
// swaps DS and ES, spoils BP and removes the three words.
extern "C" void porttest_handler();
extern "C" void porttest_entry();
asm(".pushsection .text.porttest, \"ax\"\n"
    ".code16\n"
    "porttest_handler:\n\t"
    "add $1, %ax\n\tadd $2, %bx\n\tadd $3, %cx\n\tadd $4, %dx\n\t"
    "add $5, %si\n\tadd $6, %di\n\tadd $7, %bp\n\t"
    "push %ds\n\tpush %es\n\tpop %ds\n\tpop %es\n\t"
    "push %bp\n\tmov %sp, %bp\n\torw $1, 6(%bp)\n\tpop %bp\n\t"
    "iret\n"
    "porttest_entry:\n\t"
    "push %bp\n\tmov %sp, %bp\n\t"
    "mov 10(%bp), %di\n\tmov 8(%bp), %si\n\tmov 6(%bp), %cx\n\t"
    "pop %bp\n\t"
    "add $1, %ax\n\tadd $2, %bx\n\tadd $4, %dx\n\t"
    "push %ds\n\tpush %es\n\tpop %ds\n\tpop %es\n\t"
    "mov $0xDEAD, %bp\n\t"
    "lret $6\n"
    ".code16gcc\n"
    ".popsection");

namespace {

uint16_t failures = 0;

void expect(const char* what, uint16_t actual, uint16_t expected) {
    if (actual == expected) return;
    crt::print("%s: %X, expected %X\n", what, actual, expected);
    ++failures;
}

port::Registers dos(uint16_t ax) {
    port::Registers r{};
    r.ax = ax;
    r.ds = port::data_segment();
    r.es = port::data_segment();
    return r;
}

port::Registers loaded() {
    port::Registers r{};
    r.ax = 0x1000;
    r.bx = 0x2000;
    r.cx = 0x3000;
    r.dx = 0x4000;
    r.si = 0x5000;
    r.di = 0x6000;
    r.bp = 0x7000;
    r.ds = 0x1111;
    r.es = 0x2222;
    r.flags = 0;
    return r;
}

uint16_t offset_of(void (*code)()) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(code));
}

void check_interrupt() {
    port::Registers r = dos(0x352F);
    port::int21(r);
    const uint16_t old_offset = r.bx;
    const uint16_t old_segment = r.es;
    r = dos(0x252F);
    r.dx = offset_of(porttest_handler);
    port::int21(r);

    r = loaded();
    port::int2f(r);
    const uint16_t ds_after = port::data_segment();
    const uint16_t es_after = port::current_es();

    port::Registers back = dos(0x252F);
    back.ds = old_segment;
    back.dx = old_offset;
    port::int21(back);

    expect("int ax", r.ax, 0x1001);
    expect("int bx", r.bx, 0x2002);
    expect("int cx", r.cx, 0x3003);
    expect("int dx", r.dx, 0x4004);
    expect("int si", r.si, 0x5005);
    expect("int di", r.di, 0x6006);
    expect("int bp", r.bp, 0x7007);
    expect("int ds", r.ds, 0x2222);
    expect("int es", r.es, 0x1111);
    expect("int carry", r.flags & port::FLAG_CARRY, port::FLAG_CARRY);
    expect("int own ds", ds_after, port::data_segment());
    expect("int own es", es_after, port::data_segment());
}

void check_far_call() {
    port::Registers r = loaded();
    r.flags = 0x5555;
    port::far_call(port::FarPtr{offset_of(porttest_entry), port::data_segment()}, r, 0xF1F1, 0xF2F2,
                   0xF3F3);
    expect("call ax", r.ax, 0x1001);
    expect("call bx", r.bx, 0x2002);
    expect("call cx (third)", r.cx, 0xF3F3);
    expect("call dx", r.dx, 0x4004);
    expect("call si (second)", r.si, 0xF2F2);
    expect("call di (first)", r.di, 0xF1F1);
    expect("call bp untouched", r.bp, 0x7000);
    expect("call flags untouched", r.flags, 0x5555);
    expect("call ds", r.ds, 0x2222);
    expect("call es", r.es, 0x1111);
    expect("call own es", port::current_es(), port::data_segment());
}

uint8_t probe[4];

void check_far_memory() {
    // The same bytes through a segment value one lower and an offset 16 higher.
    const uint16_t ds = port::data_segment();
    const port::FarPtr near = port::to_far(probe);
    const port::FarPtr other{static_cast<uint16_t>(near.offset + 16),
                             static_cast<uint16_t>(ds - 1)};
    port::write16(other, 0x1234);
    port::write8(port::far_add(other, 2), 0x56);
    expect("write16 low byte", probe[0], 0x34);
    expect("write16 high byte", probe[1], 0x12);
    expect("write8", probe[2], 0x56);
    probe[3] = 0x78;
    expect("read16", port::read16(port::far_add(other, 2)), 0x7856);
    expect("read8", port::read8(port::far_add(other, 3)), 0x78);

    // A word at offset FFFFh ends at offset 0 of the same segment (the
    // program segment prefix, put back at once).
    const port::FarPtr last{0xFFFF, ds};
    const port::FarPtr first{0x0000, ds};
    const uint8_t saved_last = port::read8(last);
    const uint8_t saved_first = port::read8(first);
    port::write16(last, 0xA55A);
    const uint8_t low = port::read8(last);
    const uint8_t high = port::read8(first);
    const uint16_t word = port::read16(last);
    port::write8(last, saved_last);
    port::write8(first, saved_first);
    expect("wrapped write16 low byte", low, 0x5A);
    expect("wrapped write16 high byte", high, 0xA5);
    expect("wrapped read16", word, 0xA55A);

    expect("to_far of null", port::to_far(nullptr).segment, 0);
    expect("to_native back", static_cast<uint16_t>(port::to_native(near) == probe), 1);
    expect("to_native elsewhere", static_cast<uint16_t>(port::to_native(other) == nullptr), 1);
}

}  // namespace

int main(int, char**) {
    check_interrupt();
    check_far_call();
    check_far_memory();
    if (failures != 0) crt::dos_exit(1);
    crt::print("port ok\n");
    crt::dos_exit(0);
}
