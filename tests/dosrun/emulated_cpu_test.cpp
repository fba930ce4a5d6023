// The emulated CPU on small .COM programs: how runs end, the far call into
// the VLM entry stub, and the stops for what the workstation does not serve.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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
    explicit Emulated(const std::string& program,
                      ws::RequesterKind kind = ws::RequesterKind::Shell) {
        dosrun::lay_out(memory, com_image(program), "", "C:\\TEST.COM");
        station = std::make_unique<ws::Workstation>(nwtest::demo_like_world(kind), memory);
        station->on_exit = [this](int status) { cpu.program_ended(status); };
        cpu.on_interrupt = [this](uint8_t n, uint16_t ax) { interrupts.emplace_back(n, ax); };
    }
    dosrun::RunOutcome run(uint64_t budget = 100000) {
        return cpu.run(*station, dosrun::kPspSegment, budget);
    }

    ws::ConventionalMemory memory{dosrun::kRequesterSegment, dosrun::kRequesterParagraphs};
    std::unique_ptr<ws::Workstation> station;
    dosrun::EmulatedCpu cpu{memory};
    std::vector<std::pair<uint8_t, uint16_t>> interrupts;
};

TEST(EmulatedCpu, ReturnFromTheTopLevelEndsThroughIntTwenty) {
    Emulated e("ret");
    const dosrun::RunOutcome o = e.run();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.stopped, "");
    EXPECT_EQ(e.interrupts, (std::vector<std::pair<uint8_t, uint16_t>>{{0x20, 0}}));
}

TEST(EmulatedCpu, FarCallGoesToTheVlmEntryAndDropsThePushedWords) {
    struct VlmCase {
        ws::RequesterKind kind;
        int status;  // the low byte of the probe's AX, 98 without a VLM, 99 unbalanced stack
    };
    const VlmCase cases[] = {
        {ws::RequesterKind::Vlm, 0},
        {ws::RequesterKind::Both, 0},
        {ws::RequesterKind::BothNoProbe, 0x36},
        {ws::RequesterKind::Shell, 98},
    };
    for (const VlmCase& c : cases) {
        Emulated e("vlm_call", c.kind);
        const dosrun::RunOutcome o = e.run();
        EXPECT_EQ(o.status, c.status) << static_cast<int>(c.kind) << " " << o.stopped;
        if (c.kind == ws::RequesterKind::Shell) continue;
        ASSERT_EQ(e.interrupts.size(), 3u);
        EXPECT_EQ(e.interrupts[1].first, ws::Workstation::kEntryTrap);
        // The entry lies in the requester's memory, where the program's far pointer reaches it.
        EXPECT_EQ(e.station->vlm_entry().segment, dosrun::kRequesterSegment);
    }
}

// A far call whose pushed words arrive in another order reaches another
// VLM function: the probe must be module 40h, function 1.
TEST(EmulatedCpu, FarCallHandsOverThePushedWordsInOrder) {
    struct Recorder : ws::Machine {
        explicit Recorder(ws::Machine& inner) : inner(inner) {}
        void int21(port::Registers& r) override { inner.int21(r); }
        void int2f(port::Registers& r) override { inner.int2f(r); }
        void int10(port::Registers& r) override { inner.int10(r); }
        void int16(port::Registers& r) override { inner.int16(r); }
        void far_call(port::FarPtr entry, port::Registers& r, uint16_t a, uint16_t b,
                      uint16_t c) override {
            words = {a, b, c};
            inner.far_call(entry, r, a, b, c);
        }
        ws::Machine& inner;
        std::vector<uint16_t> words;
    };
    Emulated e("vlm_call", ws::RequesterKind::Vlm);
    Recorder recorder(*e.station);
    EXPECT_EQ(e.cpu.run(recorder, dosrun::kPspSegment, 100000).status, 0);
    EXPECT_EQ(recorder.words, (std::vector<uint16_t>{0, 0x40, 1}));
}

TEST(EmulatedCpu, StopsNameWhatHappenedAndWhere) {
    struct StopCase {
        const char* program;
        std::string stopped;
    };
    const StopCase cases[] = {
        {"unserved", "INT 33h at 1000:0101 is not served"},
        {"invalid", "CPU fault at 1000:0101: Invalid instruction (UC_ERR_INSN_INVALID)"},
        {"divide", "divide error at 1000:0102"},
        {"loop", "no interrupt in 100000 instructions, at 1000:0100"},
    };
    for (const StopCase& c : cases) {
        Emulated e(c.program);
        const dosrun::RunOutcome o = e.run();
        EXPECT_FALSE(o.status) << c.program;
        EXPECT_EQ(o.stopped, c.stopped) << c.program;
    }
}

TEST(EmulatedCpu, UnmappedMemoryIsACpuFault) {
    Emulated e("unmapped");
    const dosrun::RunOutcome o = e.run();
    EXPECT_FALSE(o.status);
    EXPECT_EQ(o.stopped.rfind("CPU fault at 1000:0106: ", 0), 0u) << o.stopped;
}

// Stores go straight to memory on pages without code; on a page with code
// they must still drop the old translation.
TEST(EmulatedCpu, CodeThatChangesItselfRunsTheChange) {
    Emulated e("patch_own_code");
    EXPECT_EQ(e.run().status, 5);
}

TEST(EmulatedCpu, BudgetCountsFromTheLastInterrupt) {
    // request_then_stop makes three interrupts within a few instructions; a
    // budget of 8 is enough only when each interrupt starts it afresh.
    Emulated e("request_then_stop");
    const dosrun::RunOutcome o = e.run(8);
    EXPECT_EQ(o.stopped, "INT 33h at 1000:0119 is not served");
    EXPECT_EQ(e.interrupts.size(), 3u);

    // After its interrupt, the program is stopped exactly when the budget of
    // instructions without one is spent: 16 NOPs past the INT.
    Emulated nops("nops");
    EXPECT_EQ(nops.run(16).stopped, "no interrupt in 16 instructions, at 1000:0115");
    Emulated enough("nops");
    EXPECT_EQ(enough.run(42).status, 0);
}

}  // namespace
