// A machine that answers from a script written in the test: each interrupt
// and far call is recorded and handed to a handler the test sets.
#ifndef NW_TESTS_SUPPORT_SCRIPTED_MACHINE_H
#define NW_TESTS_SUPPORT_SCRIPTED_MACHINE_H

#include <cstdint>
#include <functional>
#include <vector>

#include "host_port/machine.h"

namespace nwtest {

struct Call {
    enum class Kind { Int21, Int2f, Int10, Int16, FarCall } kind;
    port::Registers in;  // registers as the call saw them
    port::FarPtr entry{};
    uint16_t words[3]{};  // far call: the three pushed words
};

class ScriptedMachine : public ws::Machine {
public:
    using Handler = std::function<void(port::Registers&)>;
    using FarHandler = std::function<void(port::Registers&, uint16_t, uint16_t, uint16_t)>;

    Handler on_int21, on_int2f, on_int10, on_int16;
    FarHandler on_far_call;
    std::vector<Call> calls;

    ScriptedMachine() { port::host::install(this); }
    ~ScriptedMachine() override { port::host::install(nullptr); }

    void int21(port::Registers& r) override { run(Call::Kind::Int21, r, on_int21); }
    void int2f(port::Registers& r) override { run(Call::Kind::Int2f, r, on_int2f); }
    void int10(port::Registers& r) override { run(Call::Kind::Int10, r, on_int10); }
    void int16(port::Registers& r) override { run(Call::Kind::Int16, r, on_int16); }
    void far_call(port::FarPtr entry, port::Registers& r, uint16_t a, uint16_t b,
                  uint16_t c) override {
        calls.push_back(Call{Call::Kind::FarCall, r, entry, {a, b, c}});
        if (on_far_call) on_far_call(r, a, b, c);
    }

private:
    void run(Call::Kind kind, port::Registers& r, const Handler& h) {
        calls.push_back(Call{kind, r, {}, {}});
        if (h) h(r);
    }
};

}  // namespace nwtest

#endif
