// MUNDIVEL's exit status for codes that only a requester can give, run in
// this process on a workstation whose VLM requester answers the set request
// with a chosen code. DOS keeps the low 8 bits of the status, so a code whose
// low byte is 0 must not end the program as a success.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host_port/machine.h"
#include "tests/support/passing_machine.h"
#include "tests/programs/world_dir.h"
#include "tests/support/test_world.h"

int mundivel_main(int argc, char** argv);

namespace {

// Hands every call to the workstation, except: the key (always 'a'), the
// console output (sent to standard error, where the death test reads it),
// DOS 4Ch (ends this process with AL), and the NCP request of the VLM
// requester, answered with `code`.
class RequesterCodeMachine : public nwtest::PassingMachine {
public:
    RequesterCodeMachine(ws::Machine& inner, uint16_t code) : PassingMachine(inner), code_(code) {}

    void int21(port::Registers& r) override {
        const uint8_t ah = static_cast<uint8_t>(r.ax >> 8);
        if (ah == 0x07) {
            r.ax = static_cast<uint16_t>((r.ax & 0xFF00) | 'a');
            r.flags &= static_cast<uint16_t>(~port::FLAG_CARRY);
        } else if (ah == 0x40 && r.bx == 1) {
            const uint8_t* bytes = port::host::memory().resolve(port::FarPtr{r.dx, r.ds}, r.cx);
            [[maybe_unused]] const ssize_t n = ::write(2, bytes, r.cx);
            r.ax = r.cx;
            r.flags &= static_cast<uint16_t>(~port::FLAG_CARRY);
        } else if (ah == 0x4C) {
            std::_Exit(r.ax & 0xFF);
        } else {
            inner_.int21(r);
        }
    }
    void far_call(port::FarPtr entry, port::Registers& r, uint16_t caller, uint16_t module,
                  uint16_t function) override {
        if (module == 0x20 && function == 6) {
            r.ax = code_;
            return;
        }
        inner_.far_call(entry, r, caller, module, function);
    }

private:
    uint16_t code_;
};

[[noreturn]] void run_mundivel_answering(uint16_t code) {
    nwtest::InstalledWorkstation station(nwtest::demo_like_world(nwworld::RequesterKind::Vlm));
    RequesterCodeMachine machine(station.ws(), code);
    port::host::install(&machine);
    char program[] = "MUNDIVEL", user[] = "BOB", server[] = "FS1", queue[] = "PRINTQ_0";
    char* argv[] = {program, user, server, queue, nullptr};
    mundivel_main(4, argv);
    std::_Exit(99);  // MUNDIVEL always ends through DOS 4Ch
}

TEST(MundivelExitStatus, CodeWithLowByteZeroEndsWithOne) {
    if (nwtest::program_build() != nwtest::ProgramBuild::Host)
        GTEST_SKIP() << "runs the host build's MUNDIVEL inside this process";
    struct StatusCase {
        uint16_t code;
        int status;
        const char* shown;
    };
    const StatusCase cases[] = {
        {0x8800, 1, "8800"},
        {0x0100, 1, "100"},
        {0x89FE, 0xFE, "89fe"},
        {0x8801, 1, "8801"},
    };
    for (const StatusCase& c : cases) {
        EXPECT_EXIT(run_mundivel_answering(c.code), testing::ExitedWithCode(c.status),
                    std::string("NWAddObjectToSet failed with error code ") + c.shown + "\n")
            << c.shown;
    }
}

}  // namespace
