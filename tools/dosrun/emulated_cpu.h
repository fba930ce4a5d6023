// A 386 in real mode (libunicorn) that runs a program laid out in a
// ConventionalMemory and hands its interrupts and far calls to a machine:
// INT 21h, 2Fh, 10h and 16h as they are, INT 20h as DOS 4Ch with status 0,
// and the INT ws::Workstation::kEntryTrap of a requester entry stub as the
// far call into that entry.
#ifndef NW_TOOLS_DOSRUN_EMULATED_CPU_H
#define NW_TOOLS_DOSRUN_EMULATED_CPU_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tools/dosrun/block_counts.h"
#include "tools/dosrun/io_ports.h"

#include "workstation/machine.h"
#include "workstation/memory.h"

namespace dosrun {

// How a run ended: the program's exit status, or why it was stopped.
struct RunOutcome {
    std::optional<int> status;
    std::string stopped;  // one line naming what happened and where; empty with a status
};

// What bounds one run. The instructions are counted across the whole run,
// the interrupts' own INT instructions among them; the wall time includes
// the machine's time serving the program, and is checked at every
// interrupt and at the first block after every 65,536 instructions.
struct RunLimits {
    static constexpr uint64_t kDefaultInstructions = 200'000'000;

    uint64_t instructions = kDefaultInstructions;
    std::optional<std::chrono::nanoseconds> wall_time;  // none: no bound
};

class EmulatedCpu {
public:
    // Throws std::runtime_error when the CPU cannot be set up.
    explicit EmulatedCpu(ws::ConventionalMemory& memory);
    ~EmulatedCpu();
    EmulatedCpu(const EmulatedCpu&) = delete;
    EmulatedCpu& operator=(const EmulatedCpu&) = delete;

    // Runs the .COM whose PSP is at `psp_segment` until it ends through the
    // machine's DOS 4Ch, which must call program_ended(status), or until it is
    // stopped. A run stopped because the library could not go on (an
    // instruction it cannot translate) leaves the CPU unusable: later runs
    // are stopped at once.
    RunOutcome run(ws::Machine& machine, uint16_t psp_segment, const RunLimits& limits = {});

    // How a run's instructions are counted: a block of translated code at a
    // time (one at a time from the block that reaches the limit on), or one
    // at a time throughout, the reference the count by blocks must match. For tests.
    enum class Counting { ByBlock, ByInstruction };
    void count(Counting counting) { counting_ = counting; }
    // The instructions the last run ran.
    uint64_t executed() const { return executed_; }

    // The processor the program finds: a 386, or, for tests of a program's
    // processor check, an 8086 or an 80286 in real mode. On those PUSHF
    // pushes FLAGS bits 12 to 15 as the older processor has them, always set
    // on an 8086 and always clear on a 286, whatever POPF loaded (those bits
    // are seen through PUSHF alone); everything else runs as on the 386.
    enum class Processor { I386, I8086, I80286 };
    void processor(Processor processor) { processor_ = processor; }

    // Seen before each instruction of a run, when set: its linear address
    // and length. For tests.
    std::function<void(uint32_t address, uint32_t size)> on_instruction;

    // Called by the machine at DOS 4Ch: the program has ended with `status`.
    void program_ended(int status);

    // Seen before each interrupt or far call goes to the machine: its
    // number (kEntryTrap for a far call) and AX. For tests.
    std::function<void(uint8_t number, uint16_t ax)> on_interrupt;

    // For a run in which programs set interrupt vectors (interrupt_vectors.h,
    // whose stubs must be installed): an INT whose vector a program changed
    // enters that handler as the processor does (FLAGS, CS and IP pushed, IF
    // and TF cleared); every other INT goes to the machine as before.
    void serve_vectors(bool serve) { serve_vectors_ = serve; }
    // IN and OUT reach `ports` from now on.
    void connect_ports(IoPorts& ports);
    // `refresh` is called before the program reads a byte of the linear
    // addresses first to last: a device whose value lies in memory (the BIOS
    // tick count) brings it up to date.
    void before_reading(uint64_t first, uint64_t last, std::function<void()> refresh);

private:
    struct Engine;
    static void interrupt_hook(void* uc, uint32_t number, void* self);
    static void instruction_hook(void* uc, uint64_t address, uint32_t size, void* self);
    static void block_hook(void* uc, uint64_t address, uint32_t size, void* self);
    static void older_processor_hook(void* uc, uint64_t address, uint32_t size, void* self);
    // Puts the older processor's hook in for a run that needs it, or takes it out.
    void watch_instructions(bool watch);
    // The limits at a block of `n` instructions (0: not known) that passes next_check_.
    void check_block(uint32_t n);
    // Counts a block at a time, or (near the run's limit) one instruction at a time.
    void count_by_instruction(bool one_by_one);
    void interrupt(uint32_t number);
    void enter_handler(uint8_t number);
    void leave_stub();
    // Runs from the linear address `start`, on again where a stop said to
    // go on (in an INT's handler, or one instruction at a time); the
    // library's status (a uc_err).
    int run_from(uint64_t start, bool& aborted);
    static uint32_t in_hook(void* uc, uint32_t port, int size, void* self);
    static void out_hook(void* uc, uint32_t port, int size, uint32_t value, void* self);
    static void read_hook(void* uc, int type, uint64_t address, int size, int64_t value,
                          void* self);
    void check_limits();
    bool past_deadline() const;
    void stop(std::string why);

    ws::ConventionalMemory& memory_;
    Engine* engine_;
    ws::Machine* machine_ = nullptr;
    std::optional<int> status_;
    std::string stopped_;
    // The run's limits, and the instructions started so far.
    RunLimits limits_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    uint64_t executed_ = 0;
    uint64_t next_check_ = 0;  // check_limits when executed_ passes it
    BlockCounts block_counts_;
    bool count_one_by_one_ = false;  // the run stopped to count one instruction at a time
    Counting counting_ = Counting::ByBlock;
    bool budget_spent_ = false;
    bool timed_out_ = false;
    Processor processor_ = Processor::I386;
    bool flags_pushed_ = false;  // the last instruction was PUSHF: its word is at SS:SP
    bool serve_vectors_ = false;
    IoPorts* ports_ = nullptr;
    std::function<void()> refresh_;
    std::optional<port::FarPtr> handler_;  // the handler an INT entered: the run goes on there
};

// The address of the instruction as the stop message names it: "CS:IP" in hex.
std::string address_text(uint16_t segment, uint16_t offset);

// A wall time as a stop message names it: "5 s", "0.25 s".
std::string seconds_text(std::chrono::nanoseconds wall_time);

}  // namespace dosrun

#endif
