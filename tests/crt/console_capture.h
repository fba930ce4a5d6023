// A scripted machine that answers DOS writes to handle 1 and keeps their bytes.
#ifndef NW_TESTS_CRT_CONSOLE_CAPTURE_H
#define NW_TESTS_CRT_CONSOLE_CAPTURE_H

#include <string>

#include "host_port/machine.h"
#include "tests/support/scripted_machine.h"

namespace nwtest {

// Output from successive writes is joined in order. The handler holds this object's address, so
// the object must stay where it was built.
struct ConsoleCapture : ScriptedMachine {
    std::string output;
    int writes_elsewhere = 0;

    ConsoleCapture() {
        on_int21 = [this](port::Registers& r) {
            if ((r.ax >> 8) != 0x40 || r.bx != 1) {
                // Other calls are only counted; their registers go back as they came.
                ++writes_elsewhere;
                return;
            }
            std::string bytes(r.cx, '\0');
            port::host::memory().read(port::FarPtr{r.dx, r.ds}, bytes.data(), r.cx);
            output += bytes;
            // AX equal to CX with carry clear reports a complete write.
            r.ax = r.cx;
            r.flags &= static_cast<uint16_t>(~port::FLAG_CARRY);
        };
    }
};

}  // namespace nwtest

#endif
