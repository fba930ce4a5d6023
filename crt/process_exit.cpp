#include "crt/process_exit.h"

#include "port/port.h"

namespace crt {

void dos_exit(uint16_t status) {
    port::Registers r{};
    r.ax = static_cast<uint16_t>(0x4C00 | (status & 0xFF));
    r.ds = port::data_segment();
    r.es = port::data_segment();
    port::int21(r);
    // DOS does not come back from 4Ch; a machine that does is broken.
    __builtin_trap();
}

}  // namespace crt
