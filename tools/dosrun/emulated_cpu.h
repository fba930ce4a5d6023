// A 386 in real mode (libunicorn) that runs a program laid out in a
// ConventionalMemory and hands its interrupts and far calls to a machine:
// INT 21h, 2Fh, 10h and 16h as they are, INT 20h as DOS 4Ch with status 0,
// and the INT ws::Workstation::kEntryTrap of a requester entry stub as the
// far call into that entry.
#ifndef NW_TOOLS_DOSRUN_EMULATED_CPU_H
#define NW_TOOLS_DOSRUN_EMULATED_CPU_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "workstation/machine.h"
#include "workstation/memory.h"

namespace dosrun {

// How a run ended: the program's exit status, or why it was stopped.
struct RunOutcome {
    std::optional<int> status;
    std::string stopped;  // one line naming what happened and where; empty with a status
};

class EmulatedCpu {
public:
    // Every run stops a program that executes more than this many
    // instructions without an interrupt in between.
    static constexpr uint64_t kDefaultBudget = 200'000'000;

    explicit EmulatedCpu(ws::ConventionalMemory& memory);
    ~EmulatedCpu();
    EmulatedCpu(const EmulatedCpu&) = delete;
    EmulatedCpu& operator=(const EmulatedCpu&) = delete;

    // Runs the .COM whose PSP is at `psp_segment` until it ends through the
    // machine's DOS 4Ch, which must call program_ended(status), or until it is
    // stopped. Throws std::runtime_error when the CPU cannot be set up.
    RunOutcome run(ws::Machine& machine, uint16_t psp_segment, uint64_t budget = kDefaultBudget);

    // Called by the machine at DOS 4Ch: the program has ended with `status`.
    void program_ended(int status);

    // Seen before each interrupt or far call goes to the machine: its
    // number (kEntryTrap for a far call) and AX. For tests.
    std::function<void(uint8_t number, uint16_t ax)> on_interrupt;

private:
    struct Engine;
    static void interrupt_hook(void* uc, uint32_t number, void* self);
    void interrupt(uint32_t number);
    void stop(std::string why);

    ws::ConventionalMemory& memory_;
    Engine* engine_;
    ws::Machine* machine_ = nullptr;
    bool interrupted_ = false;
    std::optional<int> status_;
    std::string stopped_;
};

// The address of the instruction as the stop message names it: "CS:IP" in hex.
std::string address_text(uint16_t segment, uint16_t offset);

}  // namespace dosrun

#endif
