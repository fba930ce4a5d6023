/*
 * Clears the screen through the BIOS and reads keys through DOS, each call building its own zeroed
 * register block.
 */
#include "crt/console.h"

#include "port/port.h"

namespace crt {

void clear_screen() {
    port::Registers r{};
    r.ax = 0x0003;
    port::int10(r);
}

int16_t read_key() {
    port::Registers r{};
    r.ax = 0x0700;
    r.ds = port::data_segment();
    r.es = port::data_segment();
    port::int21(r);
    if ((r.flags & port::FLAG_CARRY) != 0) return -1;
    return static_cast<int16_t>(r.ax & 0xFF);
}

}  // namespace crt
