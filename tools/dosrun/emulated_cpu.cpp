#include "tools/dosrun/emulated_cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <span>
#include <stdexcept>
#include <vector>

#include "tools/dosrun/interrupt_vectors.h"
#include "tools/dosrun/library_abort.h"
#include "tools/dosrun/untranslatable.h"
#include "workstation/workstation.h"

namespace dosrun {

namespace {

constexpr uint64_t kNoEndAddress = 0xFFFFFFFF;  // no real-mode instruction lies there
constexpr uint16_t kComEntry = 0x0100;
constexpr uint16_t kInitialSp = 0xFFFE;
// How often the clock is read while no interrupt comes: every this many instructions.
constexpr uint64_t kClockEvery = 65536;

uint64_t read_reg(uc_engine* uc, int reg) {
    uint64_t v = 0;
    uc_reg_read(uc, reg, &v);
    return v;
}

void write_reg(uc_engine* uc, int reg, uint64_t v) { uc_reg_write(uc, reg, &v); }

uint16_t reg16(uc_engine* uc, int reg) { return static_cast<uint16_t>(read_reg(uc, reg)); }

// The register block a trap hands the machine, read in one call to the
// library, with all of EFLAGS for the bits above the block's 16.
struct TrapRegisters {
    port::Registers block{};
    uint64_t eflags = 0;
};

// In the order read_trap reads them.
constexpr int kTrapRegs[] = {UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_DX,
                             UC_X86_REG_SI, UC_X86_REG_DI, UC_X86_REG_BP, UC_X86_REG_DS,
                             UC_X86_REG_ES, UC_X86_REG_EFLAGS};
constexpr int kTrapSize = static_cast<int>(std::size(kTrapRegs));

TrapRegisters read_trap(uc_engine* uc) {
    uint64_t v[kTrapSize] = {};
    void* at[kTrapSize];
    for (int i = 0; i < kTrapSize; ++i) at[i] = &v[i];
    uc_reg_read_batch(uc, const_cast<int*>(kTrapRegs), at, kTrapSize);
    const auto word = [&v](int i) { return static_cast<uint16_t>(v[i]); };
    return TrapRegisters{port::Registers{word(0), word(1), word(2), word(3), word(4), word(5),
                                         word(6), word(7), word(8), word(9)},
                         v[9]};
}

// CS and IP, in one call: only a stop's message and the far call need them.
port::FarPtr code_address(uc_engine* uc) {
    int regs[] = {UC_X86_REG_CS, UC_X86_REG_IP};
    uint64_t v[2] = {};
    void* at[2] = {&v[0], &v[1]};
    uc_reg_read_batch(uc, regs, at, 2);
    return port::FarPtr{static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[0])};
}

// Writes back, in one call to the library, the 16-bit registers that differ
// from the block as read_trap read it; the upper halves and the flags above
// bit 15 stay as the program left them.
void write_block(uc_engine* uc, const TrapRegisters& was, const port::Registers& r,
                 bool with_bp_and_flags) {
    constexpr int kMost = 10;
    int regs[kMost];
    uint64_t values[kMost];
    void* at[kMost];
    int n = 0;
    const auto put = [&](int reg, uint16_t old_value, uint16_t value) {
        if (value == old_value) return;
        regs[n] = reg;
        values[n] = value;
        at[n] = &values[n];
        ++n;
    };
    const port::Registers& old = was.block;
    put(UC_X86_REG_AX, old.ax, r.ax);
    put(UC_X86_REG_BX, old.bx, r.bx);
    put(UC_X86_REG_CX, old.cx, r.cx);
    put(UC_X86_REG_DX, old.dx, r.dx);
    put(UC_X86_REG_SI, old.si, r.si);
    put(UC_X86_REG_DI, old.di, r.di);
    put(UC_X86_REG_DS, old.ds, r.ds);
    put(UC_X86_REG_ES, old.es, r.es);
    if (with_bp_and_flags) {
        put(UC_X86_REG_BP, old.bp, r.bp);
        if ((r.flags | 0x0002) != old.flags) {
            regs[n] = UC_X86_REG_EFLAGS;
            values[n] = (was.eflags & ~uint64_t{0xFFFF}) | r.flags | 0x0002;
            at[n] = &values[n];
            ++n;
        }
    }
    if (n != 0) uc_reg_write_batch(uc, regs, at, n);
}

uint16_t word_at(ws::ConventionalMemory& memory, uint16_t segment, uint16_t offset) {
    uint8_t b[2] = {0, 0};
    memory.read(port::FarPtr{offset, segment}, b, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

std::string interrupt_text(uint32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "INT %02Xh", number & 0xFF);
    return text;
}

}  // namespace

std::string address_text(uint16_t segment, uint16_t offset) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", segment, offset);
    return text;
}

std::string seconds_text(std::chrono::nanoseconds wall_time) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", std::chrono::duration<double>(wall_time).count());
    return text;
}

struct EmulatedCpu::Engine {
    uc_engine* uc = nullptr;
    uc_hook interrupts{};
    uc_hook blocks{};        // counts a block's instructions as it starts
    uc_hook instructions{};  // counts one instruction at a time, near the run's limit
    uc_hook older{};         // an older processor's PUSHF, and on_instruction
    bool watching = false;   // `older` is in
    bool one_by_one = false;  // the instruction hook is in, the block hook out
    bool broken = false;      // the library aborted inside: not to be used again
};

namespace {

// A fresh engine with the first MiB and the wrap area mapped over `memory`.
uc_engine* open_engine(ws::ConventionalMemory& memory) {
    uc_engine* uc = nullptr;
    uc_err err = uc_open(UC_ARCH_X86, UC_MODE_16, &uc);
    if (err == UC_ERR_OK)
        err = uc_mem_map_ptr(uc, 0, ws::ConventionalMemory::kSize, UC_PROT_ALL, memory.linear());
    if (err != UC_ERR_OK) {
        if (uc) uc_close(uc);
        throw std::runtime_error(std::string("emulated CPU: ") + uc_strerror(err));
    }
    return uc;
}

}  // namespace

EmulatedCpu::EmulatedCpu(ws::ConventionalMemory& memory)
    : memory_(memory),
      engine_(new Engine),
      block_counts_({memory.linear(), ws::ConventionalMemory::kSize}) {
    try {
        engine_->uc = open_engine(memory_);
        uc_err err = uc_hook_add(engine_->uc, &engine_->interrupts, UC_HOOK_INTR,
                                 reinterpret_cast<void*>(&EmulatedCpu::interrupt_hook), this, 1, 0);
        if (err == UC_ERR_OK)
            err = uc_hook_add(engine_->uc, &engine_->blocks, UC_HOOK_BLOCK,
                              reinterpret_cast<void*>(&EmulatedCpu::block_hook), this, 1, 0);
        if (err != UC_ERR_OK)
            throw std::runtime_error(std::string("emulated CPU: ") + uc_strerror(err));
    } catch (...) {
        if (engine_->uc) uc_close(engine_->uc);
        delete engine_;
        throw;
    }
}

EmulatedCpu::~EmulatedCpu() {
    if (engine_->broken) {
        // Closing an engine the library aborted in would run the library on
        // whatever it left: it is kept as it is for the rest of the process.
        static auto* const kept = new std::vector<Engine*>;
        kept->push_back(engine_);
        return;
    }
    uc_close(engine_->uc);
    delete engine_;
}

void EmulatedCpu::interrupt_hook(void*, uint32_t number, void* self) {
    const OwnCode own;
    static_cast<EmulatedCpu*>(self)->interrupt(number);
}

void EmulatedCpu::instruction_hook(void*, uint64_t, uint32_t, void* self) {
    auto* cpu = static_cast<EmulatedCpu*>(self);
    if (++cpu->executed_ > cpu->next_check_) cpu->check_limits();
}

void EmulatedCpu::older_processor_hook(void* uc, uint64_t address, uint32_t size, void* self) {
    auto* cpu = static_cast<EmulatedCpu*>(self);
    auto* engine = static_cast<uc_engine*>(uc);
    if (cpu->flags_pushed_) {
        // The word PUSHF left on the stack, as the older processor pushes it.
        cpu->flags_pushed_ = false;
        const uint64_t at =
            std::size_t{reg16(engine, UC_X86_REG_SS)} * 16 + reg16(engine, UC_X86_REG_SP);
        uint8_t word[2] = {0, 0};
        if (uc_mem_read(engine, at, word, 2) == UC_ERR_OK) {
            word[1] = cpu->processor_ == Processor::I8086 ? static_cast<uint8_t>(word[1] | 0xF0)
                                                          : static_cast<uint8_t>(word[1] & 0x0F);
            uc_mem_write(engine, at, word, 2);
        }
    }
    if (cpu->on_instruction) cpu->on_instruction(static_cast<uint32_t>(address), size);
    if (cpu->processor_ != Processor::I386 && address < ws::ConventionalMemory::kSize &&
        cpu->memory_.linear()[address] == 0x9C)
        cpu->flags_pushed_ = true;
}

void EmulatedCpu::watch_instructions(bool watch) {
    if (engine_->watching == watch) return;
    uc_engine* uc = engine_->uc;
    const uc_err err =
        watch ? uc_hook_add(uc, &engine_->older, UC_HOOK_CODE,
                            reinterpret_cast<void*>(&EmulatedCpu::older_processor_hook), this, 1, 0)
              : uc_hook_del(uc, engine_->older);
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("emulated CPU: ") + uc_strerror(err));
    uc_ctl_flush_tlb(uc);  // the translated code calls the hooks that were in
    engine_->watching = watch;
}

void EmulatedCpu::block_hook(void*, uint64_t address, uint32_t size, void* self) {
    auto* cpu = static_cast<EmulatedCpu*>(self);
    const uint32_t n = cpu->block_counts_.count(address, size);
    if (n != 0 && cpu->executed_ + n <= cpu->next_check_) {
        cpu->executed_ += n;
        return;
    }
    cpu->check_block(n);
}

void EmulatedCpu::check_block(uint32_t n) {
    // A block that reaches the run's limit, or whose instructions are not
    // known, is not run: the run goes on one instruction at a time from it.
    if (n == 0 || executed_ + n > limits_.instructions) {
        count_one_by_one_ = true;
        uc_emu_stop(engine_->uc);
        return;
    }
    if (past_deadline()) {
        timed_out_ = true;
        uc_emu_stop(engine_->uc);  // before the block runs
        return;
    }
    executed_ += n;
    next_check_ = deadline_ ? std::min(limits_.instructions, executed_ + kClockEvery)
                            : limits_.instructions;
}

void EmulatedCpu::count_by_instruction(bool one_by_one) {
    if (engine_->one_by_one == one_by_one) return;
    uc_engine* uc = engine_->uc;
    uc_hook& out = one_by_one ? engine_->blocks : engine_->instructions;
    uc_hook& in = one_by_one ? engine_->instructions : engine_->blocks;
    uc_hook_del(uc, out);
    const uc_err err =
        one_by_one ? uc_hook_add(uc, &in, UC_HOOK_CODE,
                                 reinterpret_cast<void*>(&EmulatedCpu::instruction_hook), this, 1, 0)
                   : uc_hook_add(uc, &in, UC_HOOK_BLOCK,
                                 reinterpret_cast<void*>(&EmulatedCpu::block_hook), this, 1, 0);
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("emulated CPU: ") + uc_strerror(err));
    // The library builds a hook's calls into the code it translates: what it
    // translated before must go. Dropping the translations of the mapped
    // memory does that; a flush of all of them would also clear the whole of
    // the library's code buffer (a GiB of memory touched).
    if (uc_ctl_remove_cache(uc, uint64_t{0}, uint64_t{ws::ConventionalMemory::kSize}) != UC_ERR_OK)
        throw std::runtime_error("emulated CPU: its translated code cannot be dropped");
    engine_->one_by_one = one_by_one;
}

bool EmulatedCpu::past_deadline() const {
    return deadline_ && std::chrono::steady_clock::now() >= *deadline_;
}

void EmulatedCpu::check_limits() {
    if (executed_ > limits_.instructions) {
        budget_spent_ = true;
    } else if (past_deadline()) {
        timed_out_ = true;
    } else {
        next_check_ = deadline_ ? std::min(limits_.instructions, executed_ + kClockEvery)
                                : limits_.instructions;
        return;
    }
    // Stops before the instruction at hand runs.
    uc_emu_stop(engine_->uc);
}

void EmulatedCpu::stop(std::string why) {
    if (stopped_.empty() && !status_) stopped_ = std::move(why);
    uc_emu_stop(engine_->uc);
}

void EmulatedCpu::program_ended(int status) {
    if (!status_ && stopped_.empty()) status_ = status;
    uc_emu_stop(engine_->uc);
}

void EmulatedCpu::interrupt(uint32_t number) {
    uc_engine* uc = engine_->uc;
    // IP is past the two bytes of INT n; a CPU fault leaves it on the instruction.
    const auto fault_at = [uc] {
        const port::FarPtr at = code_address(uc);
        return address_text(at.segment, at.offset);
    };
    const auto where = [uc] {
        const port::FarPtr at = code_address(uc);
        return address_text(at.segment, static_cast<uint16_t>(at.offset - 2));
    };
    if (number != 0x00 && number != 0x06 && past_deadline()) {
        timed_out_ = true;
        return stop("stopped after the time limit of " + seconds_text(*limits_.wall_time) +
                    ", at " + where());
    }
    bool from_stub = false;
    if (serve_vectors_ && number != 0x00 && number != 0x06 &&
        number != ws::Workstation::kEntryTrap &&
        !is_default_vector(memory_, static_cast<uint8_t>(number))) {
        const port::FarPtr at = code_address(uc);
        from_stub = is_stub_trap(static_cast<uint8_t>(number), at.segment, at.offset);
        if (!from_stub) return enter_handler(static_cast<uint8_t>(number));
    }
    const TrapRegisters was = read_trap(uc);
    port::Registers r = was.block;
    if (on_interrupt) on_interrupt(static_cast<uint8_t>(number), r.ax);
    try {
        switch (number) {
            case 0x00: return stop("divide error at " + fault_at());
            case 0x06: return stop("invalid instruction at " + fault_at());
            case 0x20:
                r.ax = 0x4C00;
                machine_->int21(r);
                break;
            case 0x21: machine_->int21(r); break;
            case 0x2F: machine_->int2f(r); break;
            case 0x10: machine_->int10(r); break;
            case 0x16: machine_->int16(r); break;
            case ws::Workstation::kEntryTrap: {
                // The stub's INT, entered by a far call: the return address,
                // then the three words the caller pushed (the third on top).
                const uint16_t ss = reg16(uc, UC_X86_REG_SS);
                const uint16_t sp = reg16(uc, UC_X86_REG_SP);
                const uint16_t third = word_at(memory_, ss, static_cast<uint16_t>(sp + 4));
                const uint16_t second = word_at(memory_, ss, static_cast<uint16_t>(sp + 6));
                const uint16_t first = word_at(memory_, ss, static_cast<uint16_t>(sp + 8));
                const port::FarPtr back = code_address(uc);
                const port::FarPtr entry{static_cast<uint16_t>(back.offset - 2), back.segment};
                machine_->far_call(entry, r, first, second, third);
                write_block(uc, was, r, false);
                return;
            }
            default: return stop(interrupt_text(number) + " at " + where() + " is not served");
        }
    } catch (const std::exception& e) {
        return stop(interrupt_text(number) + " at " + where() + ": " + e.what());
    }
    write_block(uc, was, r, true);
    if (from_stub) leave_stub();
}

int EmulatedCpu::run_from(uint64_t start, bool& aborted) {
    uc_engine* uc = engine_->uc;
    handler_.reset();
    uc_err err = start_catching_abort(uc, start, kNoEndAddress, 0, aborted);
    bool counting_each = false;
    for (;;) {
        if (aborted || err != UC_ERR_OK || status_ || !stopped_.empty()) return err;
        uint64_t at = 0;
        if (handler_) {
            // The library puts IP past the INT once its hook returns: the
            // run stopped there, and goes on in the handler.
            write_reg(uc, UC_X86_REG_CS, handler_->segment);
            at = std::size_t{handler_->segment} * 16 + handler_->offset;
            handler_.reset();
        } else if (count_one_by_one_ && !counting_each) {
            // Stopped before a block that reaches the limit: on from there,
            // counting each instruction.
            counting_each = true;
            count_by_instruction(true);
            at = std::size_t{reg16(uc, UC_X86_REG_CS)} * 16 + reg16(uc, UC_X86_REG_IP);
        } else {
            return err;
        }
        err = start_catching_abort(uc, at, kNoEndAddress, 0, aborted);
    }
}

// The stub's RETF 2, made here: back to the caller of the INT whose handler
// chained to the stub, its FLAGS word dropped, so that the flags stay as
// the machine answered. (Run by the library, the stub's RETF right after
// the INT its hook served did not return to the caller.)
void EmulatedCpu::leave_stub() {
    uc_engine* uc = engine_->uc;
    const uint16_t ss = reg16(uc, UC_X86_REG_SS);
    const uint16_t sp = reg16(uc, UC_X86_REG_SP);
    handler_ =
        port::FarPtr{word_at(memory_, ss, sp), word_at(memory_, ss, static_cast<uint16_t>(sp + 2))};
    write_reg(uc, UC_X86_REG_SP, static_cast<uint16_t>(sp + 6));
    uc_emu_stop(uc);
}

// As the processor enters an interrupt in real mode: FLAGS, CS and the IP
// past the INT pushed, IF and TF cleared, on to the vector.
void EmulatedCpu::enter_handler(uint8_t number) {
    uc_engine* uc = engine_->uc;
    int regs[] = {UC_X86_REG_SS, UC_X86_REG_SP, UC_X86_REG_CS, UC_X86_REG_IP, UC_X86_REG_EFLAGS};
    uint64_t v[5] = {};
    void* at[5] = {&v[0], &v[1], &v[2], &v[3], &v[4]};
    uc_reg_read_batch(uc, regs, at, 5);
    const auto ss = static_cast<uint16_t>(v[0]);
    const auto sp = static_cast<uint16_t>(v[1] - 6);
    const uint16_t frame[3] = {static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[2]),
                               static_cast<uint16_t>(v[4])};
    for (int i = 0; i < 3; ++i) {
        const uint8_t word[2] = {static_cast<uint8_t>(frame[i]),
                                 static_cast<uint8_t>(frame[i] >> 8)};
        memory_.write(port::FarPtr{static_cast<uint16_t>(sp + 2 * i), ss}, word, 2);
    }
    write_reg(uc, UC_X86_REG_SP, sp);
    write_reg(uc, UC_X86_REG_EFLAGS, v[4] & ~uint64_t{0x0300});
    handler_ = vector_at(memory_, number);
    uc_emu_stop(uc);
}

void EmulatedCpu::connect_ports(IoPorts& ports) {
    uc_engine* uc = engine_->uc;
    const bool first = ports_ == nullptr;
    ports_ = &ports;
    if (!first) return;
    uc_hook in{};
    uc_hook out{};
    uc_err err = uc_hook_add(uc, &in, UC_HOOK_INSN, reinterpret_cast<void*>(&EmulatedCpu::in_hook),
                             this, 1, 0, UC_X86_INS_IN);
    if (err == UC_ERR_OK)
        err = uc_hook_add(uc, &out, UC_HOOK_INSN, reinterpret_cast<void*>(&EmulatedCpu::out_hook),
                          this, 1, 0, UC_X86_INS_OUT);
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("emulated CPU: ") + uc_strerror(err));
}

uint32_t EmulatedCpu::in_hook(void*, uint32_t port, int size, void* self) {
    const OwnCode own;
    IoPorts& ports = *static_cast<EmulatedCpu*>(self)->ports_;
    uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= uint32_t{ports.in(static_cast<uint16_t>(port + i))} << (8 * i);
    return value;
}

void EmulatedCpu::out_hook(void*, uint32_t port, int size, uint32_t value, void* self) {
    const OwnCode own;
    IoPorts& ports = *static_cast<EmulatedCpu*>(self)->ports_;
    for (int i = 0; i < size; ++i)
        ports.out(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
}

void EmulatedCpu::before_reading(uint64_t first, uint64_t last, std::function<void()> refresh) {
    refresh_ = std::move(refresh);
    uc_hook h{};
    const uc_err err =
        uc_hook_add(engine_->uc, &h, UC_HOOK_MEM_READ,
                    reinterpret_cast<void*>(&EmulatedCpu::read_hook), this, first, last);
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("emulated CPU: ") + uc_strerror(err));
}

void EmulatedCpu::read_hook(void*, int, uint64_t, int, int64_t, void* self) {
    const OwnCode own;
    static_cast<EmulatedCpu*>(self)->refresh_();
}

RunOutcome EmulatedCpu::run(ws::Machine& machine, uint16_t psp_segment, const RunLimits& limits) {
    if (engine_->broken)
        return RunOutcome{std::nullopt, "the emulated CPU cannot run again after it failed"};
    uc_engine* uc = engine_->uc;
    machine_ = &machine;
    status_.reset();
    stopped_.clear();
    limits_ = limits;
    deadline_.reset();
    if (limits_.wall_time) deadline_ = std::chrono::steady_clock::now() + *limits_.wall_time;
    executed_ = 0;
    budget_spent_ = timed_out_ = count_one_by_one_ = false;
    count_by_instruction(counting_ == Counting::ByInstruction);
    watch_instructions(processor_ != Processor::I386 || on_instruction);
    flags_pushed_ = false;
    next_check_ = 0;
    check_limits();  // sets next_check_
    for (const int seg : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS})
        write_reg(uc, seg, psp_segment);
    write_reg(uc, UC_X86_REG_ESP, kInitialSp);
    write_reg(uc, UC_X86_REG_EFLAGS, 0x0202);
    const uint64_t start = std::size_t{psp_segment} * 16 + kComEntry;
    bool aborted = false;
    const auto err = static_cast<uc_err>(run_from(start, aborted));
    // The library's registers are still readable after an abort: the CPU's
    // state as it was when the library began to translate the code at CS:IP.
    const uint16_t cs = reg16(uc, UC_X86_REG_CS);
    const uint16_t ip = reg16(uc, UC_X86_REG_IP);
    machine_ = nullptr;
    if (aborted) {
        engine_->broken = true;
        // The block runs on from CS:IP at most to the end of its segment.
        const std::span<const uint8_t> block(memory_.linear() + std::size_t{cs} * 16 + ip,
                                             std::size_t{0x10000} - ip);
        if (const std::optional<std::size_t> at = untranslatable_at(block))
            return RunOutcome{std::nullopt, "an instruction the emulator cannot translate at " +
                                                address_text(cs, static_cast<uint16_t>(ip + *at))};
        return RunOutcome{std::nullopt,
                          "an instruction the emulator cannot translate, in the code from " +
                              address_text(cs, ip)};
    }
    if (status_ || !stopped_.empty()) return RunOutcome{status_, stopped_};
    if (budget_spent_)
        return RunOutcome{std::nullopt, "stopped after " + std::to_string(limits_.instructions) +
                                            " instructions, at " + address_text(cs, ip)};
    if (timed_out_)
        return RunOutcome{std::nullopt, "stopped after the time limit of " +
                                            seconds_text(*limits_.wall_time) + ", at " +
                                            address_text(cs, ip)};
    if (err != UC_ERR_OK) {
        // Counting by blocks, the library leaves CS:IP at the start of the
        // block in which an access to memory beyond the machine faulted.
        const bool in_block = !engine_->one_by_one && err != UC_ERR_INSN_INVALID;
        return RunOutcome{std::nullopt, std::string(in_block ? "CPU fault in the code from "
                                                             : "CPU fault at ") +
                                            address_text(cs, ip) + ": " + uc_strerror(err)};
    }
    // The library ends a run at HLT: with no interrupt to come, the CPU would halt for good.
    const uint16_t before = static_cast<uint16_t>(ip - 1);
    if (memory_.linear()[std::size_t{cs} * 16 + before] == 0xF4)
        return RunOutcome{std::nullopt, "HLT at " + address_text(cs, before) +
                                            " halts the CPU for good: no interrupt comes"};
    return RunOutcome{std::nullopt, "the emulated CPU stopped at " + address_text(cs, ip)};
}

}  // namespace dosrun
