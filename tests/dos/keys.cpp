// KEYS: puts the characters of its first argument into the BIOS keyboard
// buffer (INT 16h, 05h), as if they had been typed, for the program that
// runs next. Letters go in with their key's scan code. Status 0 when every
// key went in, 1 when the buffer was full or no text was given.
#include <stddef.h>
#include <stdint.h>

#include "crt/process_exit.h"
#include "port/port.h"

namespace {

// Scan codes of the letter keys A to Z.
constexpr uint8_t LETTER_SCAN_CODES[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

uint8_t scan_code(char c) {
    if (c >= 'a' && c <= 'z') return LETTER_SCAN_CODES[c - 'a'];
    if (c >= 'A' && c <= 'Z') return LETTER_SCAN_CODES[c - 'A'];
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) crt::dos_exit(1);
    for (const char* c = argv[1]; *c != 0; ++c) {
        port::Registers r{};
        r.ax = 0x0500;
        r.cx = static_cast<uint16_t>((scan_code(*c) << 8) | static_cast<uint8_t>(*c));
        r.ds = port::data_segment();
        r.es = port::data_segment();
        port::int16(r);
        if ((r.ax & 0xFF) != 0) crt::dos_exit(1);
    }
    crt::dos_exit(0);
}
