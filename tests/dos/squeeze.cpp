// SQUEEZE: runs a program with little memory. It takes every free block of
// memory but the given number of paragraphs, runs the program (INT 21h 4Bh),
// and ends with the program's exit status.
//
//   SQUEEZE <paragraphs left free, hexadecimal> <program> [<command tail>]
#include <stddef.h>
#include <stdint.h>

#include "crt/format_output.h"
#include "crt/process_exit.h"
#include "port/port.h"

namespace {

struct __attribute__((packed)) ExecBlock {
    uint16_t environment;  // 0: a copy of this program's
    port::FarPtr tail;
    port::FarPtr fcb1;
    port::FarPtr fcb2;
};

uint8_t command_tail[128];
uint8_t empty_fcb[16];
ExecBlock exec_block;

port::Registers dos(uint16_t ax) {
    port::Registers r{};
    r.ax = ax;
    r.ds = port::data_segment();
    r.es = port::data_segment();
    return r;
}

bool carry(const port::Registers& r) { return (r.flags & port::FLAG_CARRY) != 0; }

uint16_t parse_hex(const char* text) {
    uint16_t value = 0;
    for (; *text != 0; ++text) {
        const char c = *text;
        const uint16_t digit = static_cast<uint16_t>(c >= 'A' ? (c | 0x20) - 'a' + 10 : c - '0');
        value = static_cast<uint16_t>(value * 16 + digit);
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) crt::dos_exit(255);
    const uint16_t left_free = parse_hex(argv[1]);

    // This program keeps one 64 KiB segment, its stack at the top.
    port::Registers r = dos(0x4A00);
    r.bx = 0x1000;
    r.es = port::data_segment();
    port::int21(r);
    if (carry(r)) crt::dos_exit(254);

    // The largest free block, less what is to stay free and its header.
    r = dos(0x4800);
    r.bx = 0xFFFF;
    port::int21(r);
    const uint16_t largest = r.bx;
    if (largest > left_free + 1) {
        r = dos(0x4800);
        r.bx = static_cast<uint16_t>(largest - left_free - 1);
        port::int21(r);
        if (carry(r)) crt::dos_exit(253);
    }

    // The tail: the remaining arguments, each after a blank, then CR.
    uint16_t length = 0;
    for (int i = 3; i < argc; ++i) {
        command_tail[1 + length++] = ' ';
        for (const char* c = argv[i]; *c != 0 && length < 126; ++c)
            command_tail[1 + length++] = static_cast<uint8_t>(*c);
    }
    command_tail[0] = static_cast<uint8_t>(length);
    command_tail[1 + length] = '\r';

    exec_block.environment = 0;
    exec_block.tail = port::to_far(command_tail);
    exec_block.fcb1 = port::to_far(empty_fcb);
    exec_block.fcb2 = port::to_far(empty_fcb);
    r = dos(0x4B00);
    r.dx = port::to_far(argv[2]).offset;
    r.bx = port::to_far(&exec_block).offset;
    port::int21(r);
    if (carry(r)) {
        crt::print("SQUEEZE: cannot run %s (DOS error %u)\n", argv[2], r.ax);
        crt::dos_exit(252);
    }
    r = dos(0x4D00);
    port::int21(r);
    crt::dos_exit(static_cast<uint16_t>(r.ax & 0xFF));
}
