// The emulated CPU on small .COM programs: how runs end, the far call into
// the VLM entry stub, and the stops for what the workstation does not serve.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/passing_machine.h"
#include "tests/support/test_world.h"
#include "tools/dosrun/dos_layout.h"
#include "tools/dosrun/emulated_cpu.h"
#include "workstation/workstation.h"

namespace {

std::vector<uint8_t> com_image(const std::string& name) {
    std::ifstream in(std::string(NW_DOSRUN_COM_DIR) + "/" + name + ".com", std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One program on a workstation of its own in the emulated first MiB.
struct Emulated {
    explicit Emulated(const std::vector<uint8_t>& image,
                      nwworld::RequesterKind kind = nwworld::RequesterKind::Shell,
                      const std::string& arguments = "")
        : cpu(memory) {
        dosrun::lay_out(memory, image, arguments, "C:\\TEST.COM");
        station = std::make_unique<ws::Workstation>(nwtest::demo_like_world(kind), memory);
        station->on_exit = [this](int status) { cpu.program_ended(status); };
        cpu.on_interrupt = [this](uint8_t n, uint16_t ax) { interrupts.emplace_back(n, ax); };
    }
    explicit Emulated(const std::string& program,
                      nwworld::RequesterKind kind = nwworld::RequesterKind::Shell)
        : Emulated(com_image(program), kind) {}
    dosrun::RunOutcome run(uint64_t budget = 100000) {
        return cpu.run(*station, dosrun::kPspSegment, dosrun::RunLimits{budget, std::nullopt});
    }

    ws::ConventionalMemory memory{dosrun::kRequesterSegment, dosrun::kRequesterParagraphs};
    std::unique_ptr<ws::Workstation> station;
    dosrun::EmulatedCpu cpu;
    std::vector<std::pair<uint8_t, uint16_t>> interrupts;
};

// MOV AH,30h; INT 21h; JMP back to the INT: a program that never ends and
// never runs long without an interrupt.
const std::vector<uint8_t> kInterruptLoop = {0xB4, 0x30, 0xCD, 0x21, 0xEB, 0xFC};

TEST(EmulatedCpu, ReturnFromTheTopLevelEndsThroughIntTwenty) {
    Emulated e("ret");
    const dosrun::RunOutcome o = e.run();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.stopped, "");
    EXPECT_EQ(e.interrupts, (std::vector<std::pair<uint8_t, uint16_t>>{{0x20, 0}}));
}

TEST(EmulatedCpu, FarCallGoesToTheVlmEntryAndDropsThePushedWords) {
    struct VlmCase {
        nwworld::RequesterKind kind;
        int status;  // the low byte of the probe's AX, 98 without a VLM, 99 unbalanced stack
    };
    const VlmCase cases[] = {
        {nwworld::RequesterKind::Vlm, 0},
        {nwworld::RequesterKind::Both, 0},
        {nwworld::RequesterKind::BothNoProbe, 0x36},
        {nwworld::RequesterKind::Shell, 98},
    };
    for (const VlmCase& c : cases) {
        Emulated e("vlm_call", c.kind);
        const dosrun::RunOutcome o = e.run();
        EXPECT_EQ(o.status, c.status) << static_cast<int>(c.kind) << " " << o.stopped;
        if (c.kind == nwworld::RequesterKind::Shell) continue;
        ASSERT_EQ(e.interrupts.size(), 3u);
        EXPECT_EQ(e.interrupts[1].first, ws::Workstation::kEntryTrap);
        // The entry lies in the requester's memory, where the program's far pointer reaches it.
        EXPECT_EQ(e.station->vlm_entry().segment, dosrun::kRequesterSegment);
    }
}

// A far call whose pushed words arrive in another order reaches another
// VLM function: the probe must be module 40h, function 1.
TEST(EmulatedCpu, FarCallHandsOverThePushedWordsInOrder) {
    struct Recorder : nwtest::PassingMachine {
        using PassingMachine::PassingMachine;
        void far_call(port::FarPtr entry, port::Registers& r, uint16_t a, uint16_t b,
                      uint16_t c) override {
            words = {a, b, c};
            inner_.far_call(entry, r, a, b, c);
        }
        std::vector<uint16_t> words;
    };
    Emulated e("vlm_call", nwworld::RequesterKind::Vlm);
    Recorder recorder(*e.station);
    EXPECT_EQ(e.cpu.run(recorder, dosrun::kPspSegment).status, 0);
    EXPECT_EQ(recorder.words, (std::vector<uint16_t>{0, 0x40, 1}));
}

// Every way a run can stop, with what it names and where. The programs are
// built here as bytes, or assembled beside the test.
TEST(EmulatedCpu, StopsNameWhatHappenedAndWhere) {
    struct StopCase {
        const char* what;
        std::vector<uint8_t> image;  // empty: the assembled program named by `what`
        std::string stopped;
        uint64_t budget = 100000;
    };
    const std::string untranslatable = "an instruction the emulator cannot translate at ";
    const StopCase cases[] = {
        {"unserved", {}, "INT 33h at 1000:0101 is not served"},
        {"invalid", {}, "CPU fault at 1000:0101: Invalid instruction (UC_ERR_INSN_INVALID)"},
        {"divide", {}, "divide error at 1000:0102"},
        {"loop", {}, "stopped after 100000 instructions, at 1000:0100"},
        // A far jump and far calls through a register: the library aborts
        // when it translates them, wherever they lie in a block.
        {"jmp far bp", {0xFF, 0xED}, untranslatable + "1000:0100"},
        {"call far ax", {0xFF, 0xD8}, untranslatable + "1000:0100"},
        {"after NOPs", {0x90, 0x90, 0xFF, 0xE8}, untranslatable + "1000:0102"},
        {"after a jump", {0xEB, 0x01, 0x90, 0xFF, 0xEB}, untranslatable + "1000:0103"},
        {"lock cmp", {0xF0, 0x38, 0x00}, untranslatable + "1000:0100"},
        {"hlt", {0x90, 0xF4}, "HLT at 1000:0101 halts the CPU for good: no interrupt comes"},
        {"interrupt loop", kInterruptLoop, "stopped after 1001 instructions, at 1000:0102", 1001},
        {"interrupt loop, even", kInterruptLoop, "stopped after 1000 instructions, at 1000:0104",
         1000},
    };
    for (const StopCase& c : cases) {
        Emulated e = c.image.empty() ? Emulated(c.what) : Emulated(c.image);
        const dosrun::RunOutcome o = e.run(c.budget);
        EXPECT_FALSE(o.status) << c.what;
        EXPECT_EQ(o.stopped, c.stopped) << c.what;
    }
}

// The engine the library aborted in is not run again.
TEST(EmulatedCpu, NoRunAfterTheLibraryAborted) {
    Emulated e(std::vector<uint8_t>{0xFF, 0xED});
    EXPECT_NE(e.run().stopped, "");
    const dosrun::RunOutcome again = e.run();
    EXPECT_FALSE(again.status);
    EXPECT_EQ(again.stopped, "the emulated CPU cannot run again after it failed");
}

TEST(EmulatedCpu, UnmappedMemoryIsACpuFault) {
    Emulated e("unmapped");
    const dosrun::RunOutcome o = e.run();
    EXPECT_FALSE(o.status);
    EXPECT_EQ(o.stopped.rfind("CPU fault in the code from 1000:0100: ", 0), 0u) << o.stopped;
}

// A store into code that has already run must drop its old translation.
TEST(EmulatedCpu, CodeThatChangesItselfRunsTheChange) {
    Emulated e("patch_own_code");
    EXPECT_EQ(e.run().status, 5);
}

// The budget counts every instruction of the run, interrupts or not.
TEST(EmulatedCpu, BudgetCountsTheWholeRun) {
    // nops: MOV AX; INT 21h; 40 NOPs; MOV AX,4C00h (the 43rd); INT 21h.
    Emulated short_of_the_end("nops");
    EXPECT_EQ(short_of_the_end.run(43).stopped, "stopped after 43 instructions, at 1000:0130");
    Emulated enough("nops");
    EXPECT_EQ(enough.run(44).status, 0);

    // request_then_stop makes its second interrupt as its ninth instruction.
    Emulated e("request_then_stop");
    EXPECT_EQ(e.run(8).stopped, "stopped after 8 instructions, at 1000:0117");
    EXPECT_EQ(e.interrupts.size(), 1u);
}

// Counted a block at a time, programs run as many instructions as counted
// one at a time, on either requester, and a budget one short of a whole run
// stops where the count by instructions stops. Code that changes the block
// it is running counts more, never fewer, and runs the same.
TEST(EmulatedCpu, BlocksCountAsManyInstructionsAsTheyRun) {
    auto dos_program = [](const char* name) {
        std::ifstream in(std::string(NW_DOS_PROGRAMS_DIR) + "/" + name, std::ios::binary);
        EXPECT_TRUE(in) << name;
        return std::vector<uint8_t>{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        const char* arguments;
        bool changes_itself;
    };
    const Case cases[] = {
        {"KESTOR.COM FS1 PRINTQ_0", dos_program("KESTOR.COM"), " FS1 PRINTQ_0", false},
        {"KESTOR.COM", dos_program("KESTOR.COM"), "", false},
        {"MUNDIVEL.COM FS1 PRINTQ_0 BOB", dos_program("MUNDIVEL.COM"), " FS1 PRINTQ_0 BOB", false},
        {"patch_own_code", com_image("patch_own_code"), "", true},
        // MOV BYTE [0105h],40h turns the NOP after it into INC AX; then DOS 4Ch.
        {"patch ahead", {0xC6, 0x06, 0x05, 0x01, 0x40, 0x90, 0xB4, 0x4C, 0xCD, 0x21}, "", true},
    };
    using Counting = dosrun::EmulatedCpu::Counting;
    for (const auto kind : {nwworld::RequesterKind::Shell, nwworld::RequesterKind::Vlm}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            auto run = [&](Counting counting, uint64_t budget) {
                Emulated e(c.image, kind, c.arguments);
                e.cpu.count(counting);
                const dosrun::RunOutcome o = e.run(budget);
                return std::make_pair(o, e.cpu.executed());
            };
            const auto [by_block, blocks] = run(Counting::ByBlock, 10'000'000);
            const auto [by_instruction, instructions] = run(Counting::ByInstruction, 10'000'000);
            ASSERT_TRUE(by_instruction.status) << by_instruction.stopped;
            EXPECT_EQ(by_block.status, by_instruction.status);
            if (c.changes_itself) {
                EXPECT_GE(blocks, instructions);
                continue;
            }
            EXPECT_EQ(blocks, instructions);
            const auto [short_by_block, _] = run(Counting::ByBlock, instructions - 1);
            const auto [short_by_instruction, __] = run(Counting::ByInstruction, instructions - 1);
            EXPECT_FALSE(short_by_block.status);
            EXPECT_EQ(short_by_block.stopped, short_by_instruction.stopped);
        }
    }
}

// The wall time bounds a run with or without interrupts.
TEST(EmulatedCpu, WallTimeBoundsTheRun) {
    for (const auto& image : {kInterruptLoop, std::vector<uint8_t>{0xEB, 0xFE}}) {
        Emulated e(image);
        const auto started = std::chrono::steady_clock::now();
        const dosrun::RunOutcome o =
            e.cpu.run(*e.station, dosrun::kPspSegment,
                      dosrun::RunLimits{dosrun::RunLimits::kDefaultInstructions,
                                        std::chrono::milliseconds(200)});
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_FALSE(o.status);
        EXPECT_EQ(o.stopped.rfind("stopped after the time limit of 0.2 s, at 1000:01", 0), 0u)
            << o.stopped;
        EXPECT_GE(took, std::chrono::milliseconds(200));
        EXPECT_LT(took, std::chrono::seconds(5)) << "stopped long after its limit";
    }
}

}  // namespace
