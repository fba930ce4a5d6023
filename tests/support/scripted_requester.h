// A scripted workstation for register-level tests of the library core: it
// answers detection (INT 2Fh 7A20h, the VLM probe, INT 21h DCh), the country
// call and the shell's two table calls for the requester kind the test
// chooses, and hands every other call to the test's own handlers.
#ifndef NW_TESTS_CLIENT_CORE_SCRIPTED_REQUESTER_H
#define NW_TESTS_CLIENT_CORE_SCRIPTED_REQUESTER_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "client/nwclient.h"
#include "tests/support/reset_library.h"
#include "tests/support/scripted_machine.h"

namespace nwtest {

inline constexpr uint16_t SCRIPTED_PROBE_FAILURE = 0x8800;

struct ScriptedRequester {
    using VlmHandler = std::function<void(port::Registers&, uint16_t module, uint16_t function)>;

    bool vlm = false;
    bool probe_ok = true;
    bool shell = false;
    uint16_t country = 1;
    bool country_fails = false;
    port::FarPtr entry{0x0100, 0x7000};
    // The shell's tables, each an allocation of exactly its own size, so that
    // a read past the end shows under the sanitizers.
    std::vector<uint8_t> conn_table = std::vector<uint8_t>(8 * 32);
    std::vector<uint8_t> name_table = std::vector<uint8_t>(8 * 48);
    ScriptedMachine::Handler shell_call;  // every other INT 21h call
    VlmHandler vlm_call;                  // every far call but the probe
    ScriptedMachine machine;

    ScriptedRequester() {
        reset_library_state();
        machine.on_int2f = [this](port::Registers& r) {
            if (r.ax == 0x7A20 && vlm) {
                r.ax = 0;
                r.bx = entry.offset;
                r.es = entry.segment;
            }
        };
        machine.on_int21 = [this](port::Registers& r) { int21(r); };
        machine.on_far_call = [this](port::Registers& r, uint16_t, uint16_t module,
                                     uint16_t function) {
            if (module == 0x40 && function == 1)
                r.ax = probe_ok ? 0 : SCRIPTED_PROBE_FAILURE;
            else if (vlm_call)
                vlm_call(r, module, function);
        };
    }
    ScriptedRequester(const ScriptedRequester&) = delete;
    ScriptedRequester& operator=(const ScriptedRequester&) = delete;

    // Runs detection and forgets the calls it made.
    void detect() {
        NWINITVLM();
        machine.calls.clear();
    }

    // Shell slot n (1 to 8): its in-use byte and its server name.
    void set_slot(int n, uint8_t in_use, const char* name) {
        conn_table[(n - 1) * 32] = in_use;
        std::memset(&name_table[(n - 1) * 48], 0, 48);
        std::memcpy(&name_table[(n - 1) * 48], name, std::strlen(name));
    }

    std::vector<Call> calls_of(Call::Kind kind) const {
        std::vector<Call> out;
        for (const Call& c : machine.calls)
            if (c.kind == kind) out.push_back(c);
        return out;
    }

private:
    void int21(port::Registers& r) {
        if ((r.ax >> 8) == 0xDC) {
            if (shell) r.cx = 0x0005;
        } else if (r.ax == 0x3800) {
            if (country_fails) {
                r.flags |= port::FLAG_CARRY;
                r.ax = 0x0002;
            } else {
                r.bx = country;
            }
        } else if (r.ax == 0xEF03 && shell) {
            const port::FarPtr p = port::to_far(conn_table.data());
            r.si = p.offset;
            r.es = p.segment;
        } else if (r.ax == 0xEF04 && shell) {
            const port::FarPtr p = port::to_far(name_table.data());
            r.si = p.offset;
            r.es = p.segment;
        } else if (shell_call) {
            shell_call(r);
        }
    }
};

// Bytes of program memory behind a far pointer.
inline std::vector<uint8_t> bytes_at(port::FarPtr p, std::size_t n) {
    std::vector<uint8_t> out(n);
    if (n != 0) std::memcpy(out.data(), port::to_native(p), n);
    return out;
}

}  // namespace nwtest

#endif
