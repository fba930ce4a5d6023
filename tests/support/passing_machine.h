// A machine that hands every interrupt and far call to another, for tests
// that watch or change one kind of call and pass the rest on as they are.
#ifndef NW_TESTS_SUPPORT_PASSING_MACHINE_H
#define NW_TESTS_SUPPORT_PASSING_MACHINE_H

#include <cstdint>

#include "host_port/machine.h"

namespace nwtest {

class PassingMachine : public ws::Machine {
public:
    explicit PassingMachine(ws::Machine& inner) : inner_(inner) {}

    void int21(port::Registers& r) override { inner_.int21(r); }
    void int2f(port::Registers& r) override { inner_.int2f(r); }
    void int10(port::Registers& r) override { inner_.int10(r); }
    void int16(port::Registers& r) override { inner_.int16(r); }
    void far_call(port::FarPtr entry, port::Registers& r, uint16_t caller, uint16_t module,
                  uint16_t function) override {
        inner_.far_call(entry, r, caller, module, function);
    }

protected:
    ws::Machine& inner_;
};

}  // namespace nwtest

#endif
