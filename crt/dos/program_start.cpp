// What the .COM entry calls once the stack and the zeroed static storage are
// in place: the arguments from the program segment prefix, main, and DOS
// function 4Ch with main's result.
#include <stddef.h>
#include <stdint.h>

#include "crt/command_tail.h"
#include "crt/process_exit.h"
#include "port/port.h"

// The program's main, reached under its assembler name.
int program_main(int argc, char** argv) __asm__("main");

extern "C" [[noreturn]] void nw_dos_start();

// The command tail in the program segment prefix, at offset 80h of the
// program's own segment (placed there by the linker script).
extern "C" const uint8_t nw_psp_command_tail[];

namespace {

constexpr uint16_t PSP_ENVIRONMENT_SEGMENT = 0x2C;
constexpr uint16_t COMMAND_TAIL_SIZE = 128;  // length byte, up to 127 characters
constexpr uint16_t PROGRAM_PATH_SIZE = 128;
constexpr uint16_t ENVIRONMENT_LIMIT = 0x8000;  // DOS environments stay below 32 KiB
// The program name, every word of a 127-character tail, and the null entry.
constexpr uint16_t ARGV_CAPACITY = 66;

char words[COMMAND_TAIL_SIZE];
char program_path[PROGRAM_PATH_SIZE];
char* arguments[ARGV_CAPACITY];

uint8_t dos_major_version() {
    port::Registers r{};
    r.ax = 0x3000;
    r.ds = port::data_segment();
    r.es = port::data_segment();
    port::int21(r);
    return static_cast<uint8_t>(r.ax & 0xFF);
}

// From DOS 3 on, the environment's strings, ended by an empty one, are
// followed by a word count and the program's full path. Returns "" where
// there is none or it does not fit.
const char* program_path_from_environment() {
    if (dos_major_version() < 3) return "";
    const uint16_t environment =
        port::read16(port::FarPtr{PSP_ENVIRONMENT_SEGMENT, port::data_segment()});
    if (environment == 0) return "";
    // Offsets stay below 8001h, so they need no 16-bit wrapping.
    unsigned offset = 0;
    const auto at = [environment](unsigned at_offset) {
        return port::FarPtr{static_cast<uint16_t>(at_offset), environment};
    };
    while (port::read8(at(offset)) != 0) {
        do {
            if (++offset >= ENVIRONMENT_LIMIT) return "";
        } while (port::read8(at(offset)) != 0);
        ++offset;
    }
    ++offset;
    if (port::read16(at(offset)) == 0) return "";
    offset += 2;
    for (unsigned i = 0; i < PROGRAM_PATH_SIZE; ++i) {
        program_path[i] = static_cast<char>(port::read8(at(offset + i)));
        if (program_path[i] == 0) return program_path;
    }
    return "";
}

}  // namespace

void nw_dos_start() {
    const int16_t argc =
        crt::split_command_tail(nw_psp_command_tail, program_path_from_environment(), words,
                                sizeof words, arguments, ARGV_CAPACITY);
    crt::dos_exit(static_cast<uint16_t>(program_main(argc, arguments)));
}
