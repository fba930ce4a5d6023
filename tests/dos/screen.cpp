// SCREEN: writes what the 80x25 colour text screen shows to standard output,
// one line per row with its trailing blanks left off, so that a test can see
// what a program left on the screen.
#include <stddef.h>
#include <stdint.h>

#include "crt/format_output.h"
#include "crt/process_exit.h"
#include "port/port.h"

namespace {

constexpr uint16_t TEXT_SEGMENT = 0xB800;
constexpr uint16_t COLUMNS = 80;
constexpr uint16_t ROWS = 25;

}  // namespace

int main(int, char**) {
    char line[COLUMNS + 1];
    for (uint16_t row = 0; row < ROWS; ++row) {
        uint16_t length = 0;
        for (uint16_t column = 0; column < COLUMNS; ++column) {
            const uint16_t offset = static_cast<uint16_t>((row * COLUMNS + column) * 2);
            line[column] = static_cast<char>(port::read8(port::FarPtr{offset, TEXT_SEGMENT}));
            if (line[column] != ' ') length = static_cast<uint16_t>(column + 1);
        }
        line[length] = 0;
        crt::print("%s\n", line);
    }
    crt::dos_exit(0);
}
