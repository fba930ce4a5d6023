// What a guest memory write and an interrupt cost in the emulated CPU, under
// each way of setting it up: a real-mode loop of push/pop pairs (one write,
// one read) against the same loop with two NOPs, and a loop of INT 21h.
// Prints nanoseconds per pair, per write (pair less the NOP pair) and per
// interrupt, each the median of several runs. dosrun's own set-up is the
// last one: one block mapped from host memory, the instructions counted a
// block at a time by a hook, and interrupts served without stopping the run
// ("goes on").
//
//   emulated_writes [PAIRS]      (default 2,000,000)
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/dosrun/block_counts.h"

namespace {

constexpr uint64_t kSize = 0x110000;   // the first MiB and the wrap area
constexpr uint64_t kSegment = 0x1000;  // CS = DS = ES = SS
constexpr uint64_t kBase = kSegment * 16;
constexpr uint64_t kEntry = kBase + 0x100;
constexpr uint64_t kStackPage = kBase + 0xF000;  // SP starts at FFFEh
constexpr int kRuns = 5;

enum class Mapping { MapPtr, Map, StackBlock, StackMmio };

struct Setup {
    const char* name;
    Mapping mapping;
    bool budget;  // the instructions counted a block at a time, as dosrun's budget is
};

// mov ecx, n; L: <body>; dec ecx; jnz L; int 20h
std::vector<uint8_t> loop_program(uint32_t n, std::vector<uint8_t> body) {
    std::vector<uint8_t> code = {0x66, 0xB9};
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(n >> (8 * i)));
    code.insert(code.end(), body.begin(), body.end());
    code.insert(code.end(),
                {0x66, 0x49, 0x75, static_cast<uint8_t>(-(int(body.size()) + 4)), 0xCD, 0x20});
    return code;
}

uint64_t mmio_read(uc_engine*, uint64_t offset, unsigned size, void* base) {
    uint64_t v = 0;
    std::memcpy(&v, static_cast<uint8_t*>(base) + offset, size);
    return v;
}

void mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* base) {
    std::memcpy(static_cast<uint8_t*>(base) + offset, &value, size);
}

// Serves INT 21h as dosrun does: the register block read and written back,
// and, with `restart`, the run stopped so that the caller starts it again.
// INT 20h ends the program.
struct Interrupts {
    bool restart = false;
    bool ended = false;
    static void hook(uc_engine* uc, uint32_t number, void* self) {
        auto* interrupts = static_cast<Interrupts*>(self);
        if (number == 0x20) {
            interrupts->ended = true;
            uc_emu_stop(uc);
            return;
        }
        static const int regs[] = {UC_X86_REG_AX, UC_X86_REG_BX,    UC_X86_REG_CX, UC_X86_REG_DX,
                                   UC_X86_REG_SI, UC_X86_REG_DI,    UC_X86_REG_BP, UC_X86_REG_DS,
                                   UC_X86_REG_ES, UC_X86_REG_EFLAGS};
        uint64_t values[std::size(regs)];
        for (std::size_t i = 0; i < std::size(regs); ++i) {
            values[i] = 0;
            uc_reg_read(uc, regs[i], &values[i]);
        }
        for (std::size_t i = 0; i < std::size(regs); ++i) uc_reg_write(uc, regs[i], &values[i]);
        if (interrupts->restart) uc_emu_stop(uc);
    }
};

struct Budget {
    dosrun::BlockCounts blocks;
    uint64_t counted = 0;
    static void hook(uc_engine*, uint64_t address, uint32_t size, void* self) {
        auto* budget = static_cast<Budget*>(self);
        budget->counted += budget->blocks.count(address, size);
    }
};

void check(uc_err err, const char* what) {
    if (err == UC_ERR_OK) return;
    std::fprintf(stderr, "emulated_writes: %s: %s\n", what, uc_strerror(err));
    std::exit(1);
}

// Runs `code` once under `setup` and returns the nanoseconds it took.
double run_once(const Setup& setup, const std::vector<uint8_t>& code, Interrupts& interrupts) {
    uc_engine* uc = nullptr;
    check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), "uc_open");
    auto* memory = static_cast<uint8_t*>(std::aligned_alloc(4096, kSize));
    std::memset(memory, 0, kSize);
    std::memcpy(memory + kEntry, code.data(), code.size());
    switch (setup.mapping) {
        case Mapping::MapPtr:
            check(uc_mem_map_ptr(uc, 0, kSize, UC_PROT_ALL, memory), "map");
            break;
        case Mapping::Map:
            check(uc_mem_map(uc, 0, kSize, UC_PROT_ALL), "map");
            check(uc_mem_write(uc, kEntry, code.data(), code.size()), "write");
            break;
        case Mapping::StackBlock:
        case Mapping::StackMmio:
            check(uc_mem_map_ptr(uc, 0, kStackPage, UC_PROT_ALL, memory), "map");
            if (setup.mapping == Mapping::StackBlock)
                check(uc_mem_map_ptr(uc, kStackPage, 0x1000, UC_PROT_READ | UC_PROT_WRITE,
                                     memory + kStackPage),
                      "map");
            else
                check(uc_mmio_map(uc, kStackPage, 0x1000, mmio_read, memory + kStackPage,
                                  mmio_write, memory + kStackPage),
                      "map");
            check(uc_mem_map_ptr(uc, kStackPage + 0x1000, kSize - kStackPage - 0x1000, UC_PROT_ALL,
                                 memory + kStackPage + 0x1000),
                  "map");
            break;
    }
    uc_hook hook{};
    interrupts.ended = false;
    check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Interrupts::hook),
                      &interrupts, 1, 0),
          "hook");
    const auto budget = std::make_unique<Budget>(Budget{dosrun::BlockCounts({memory, kSize})});
    uc_hook count_hook{};
    if (setup.budget)
        check(uc_hook_add(uc, &count_hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Budget::hook),
                          budget.get(), 1, 0),
              "hook");
    for (const int seg : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS})
        check(uc_reg_write(uc, seg, &kSegment), "registers");
    const uint64_t sp = 0xFFFE;
    check(uc_reg_write(uc, UC_X86_REG_ESP, &sp), "registers");

    // No end address: the program ends through its INT 20h, as under dosrun.
    const uint64_t end = 0xFFFFFFFF;
    const auto start = std::chrono::steady_clock::now();
    uint64_t at = kEntry;
    for (;;) {
        check(uc_emu_start(uc, at, end, 0, 0), "uc_emu_start");
        if (interrupts.ended) break;
        uint64_t ip = 0;
        uc_reg_read(uc, UC_X86_REG_IP, &ip);
        at = kBase + ip;
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    uc_close(uc);
    std::free(memory);
    return ns;
}

double median_ns(const Setup& setup, const std::vector<uint8_t>& code, uint32_t n,
                 bool restart = false) {
    Interrupts interrupts;
    interrupts.restart = restart;
    std::vector<double> each;
    for (int i = 0; i < kRuns; ++i) each.push_back(run_once(setup, code, interrupts) / n);
    std::sort(each.begin(), each.end());
    return each[each.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 ||
        (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::atol(argv[1]) <= 0))) {
        std::fprintf(argc == 2 && std::strcmp(argv[1], "--help") == 0 ? stdout : stderr,
                     "usage: emulated_writes [PAIRS]\n"
                     "Prints what a guest write and an interrupt cost in the emulated CPU under\n"
                     "each set-up (nanoseconds, the median of %d runs; PAIRS default 2000000).\n",
                     kRuns);
        return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    const uint32_t n = argc == 2 ? static_cast<uint32_t>(std::atol(argv[1])) : 2'000'000;
    const std::vector<uint8_t> pairs = loop_program(n, {0x50, 0x58});  // push ax; pop ax
    const std::vector<uint8_t> nops = loop_program(n, {0x90, 0x90});
    const std::vector<uint8_t> ints = loop_program(n / 4, {0xCD, 0x21});

    const Setup setups[] = {
        {"one block, uc_mem_map_ptr", Mapping::MapPtr, false},
        {"one block, uc_mem_map", Mapping::Map, false},
        {"stack in its own NX block", Mapping::StackBlock, false},
        {"stack page as MMIO", Mapping::StackMmio, false},
        {"dosrun: map_ptr, block count", Mapping::MapPtr, true},
    };
    std::printf("%-30s %10s %10s %10s\n", "set-up", "ns/pair", "ns/NOPs", "ns/write");
    for (const Setup& s : setups) {
        const double pair = median_ns(s, pairs, n);
        const double nop = median_ns(s, nops, n);
        std::printf("%-30s %10.1f %10.1f %10.1f\n", s.name, pair, nop, pair - nop);
    }

    std::printf("\n%-30s %10s\n", "INT 21h served by the hook", "ns/INT");
    for (const Setup& s : {setups[0], setups[4]}) {
        for (const bool restart : {false, true}) {
            const double per = median_ns(s, ints, n / 4, restart);
            std::printf("%-30s %s %10.1f\n", s.name, restart ? "restart" : "goes on", per);
        }
    }
    return 0;
}
