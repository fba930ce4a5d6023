// What a PC answers to the program: its interrupts and far calls. The
// simulated workstation is one; tests may install a scripted one instead.
#ifndef NW_WORKSTATION_MACHINE_H
#define NW_WORKSTATION_MACHINE_H

#include <cstdint>

#include "port/port.h"

namespace ws {

class Machine {
public:
    virtual ~Machine() = default;
    virtual void int21(port::Registers& r) = 0;
    virtual void int2f(port::Registers& r) = 0;
    virtual void int10(port::Registers& r) = 0;
    virtual void int16(port::Registers& r) = 0;
    // first, second and third are the three words the caller pushed (third on top).
    virtual void far_call(port::FarPtr entry, port::Registers& r, uint16_t first, uint16_t second,
                          uint16_t third) = 0;
};

}  // namespace ws

#endif
