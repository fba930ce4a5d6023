// ResidentDos: the DOS calls of a resident program and the programs after
// it, answered in front of the machine, and the rest passed on as they came.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/scripted_machine.h"
#include "tools/dosrun/dos_layout.h"
#include "tools/dosrun/resident_dos.h"

namespace {

using nwtest::Call;

class ResidentDosTest : public testing::Test {
protected:
    ResidentDosTest() { dos.start(0x1234); }

    port::Registers call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0,
                         uint16_t ds = 0) {
        port::Registers r{ax, bx, cx, dx, 0, 0, 0, ds, 0, 0x0003};
        dos.int21(r);
        return r;
    }
    void put(uint16_t segment, uint16_t offset, const char* text) {
        std::memcpy(memory.linear() + std::size_t{segment} * 16 + offset, text,
                    std::strlen(text) + 1);
    }

    ws::ConventionalMemory memory{dosrun::kRequesterSegment, dosrun::kRequesterParagraphs};
    nwtest::ScriptedMachine machine;
    dosrun::ResidentDos dos{machine, memory};
};

TEST_F(ResidentDosTest, SetsAndGetsVectorsInTheTable) {
    call(0x251C, 0, 0, 0x0648, 0x1000);
    const uint8_t* vector = memory.linear() + 0x1C * 4;
    EXPECT_EQ(std::vector<uint8_t>(vector, vector + 4),
              (std::vector<uint8_t>{0x48, 0x06, 0x00, 0x10}));
    const port::Registers got = call(0x351C);
    EXPECT_EQ(got.bx, 0x0648);
    EXPECT_EQ(got.es, 0x1000);
    EXPECT_TRUE(machine.calls.empty());
}

TEST_F(ResidentDosTest, StayingResidentEndsTheRunAndKeepsItsParagraphs) {
    int status = -1;
    dos.on_stay = [&](int s) { status = s; };
    EXPECT_FALSE(dos.kept());
    call(0x3103, 0, 0, 0x01EE);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(dos.kept(), 0x01EE);
    EXPECT_EQ(call(0x6200).bx, 0x1234);  // the current program's PSP
    dos.start(0x1400);
    EXPECT_FALSE(dos.kept());
    EXPECT_EQ(call(0x6200).bx, 0x1400);
    EXPECT_TRUE(machine.calls.empty());
}

// NUL handles from 19 down, each its own until closed; other names, and
// calls on handles that are not NUL's, go to the machine.
TEST_F(ResidentDosTest, OpensTheNulDeviceAsHandlesOfItsOwn) {
    put(0x2000, 0, "nul");
    put(0x2000, 8, "PRINTQ.OUT");
    const port::Registers first = call(0x3D00, 0, 0, 0, 0x2000);
    EXPECT_EQ(first.ax, 19);
    EXPECT_EQ(first.flags & port::FLAG_CARRY, 0);
    EXPECT_EQ(call(0x3D00, 0, 0, 0, 0x2000).ax, 18);
    EXPECT_EQ(call(0x4000, 19, 7).ax, 7);
    EXPECT_EQ(call(0x3F00, 19, 7).ax, 0);
    call(0x3E00, 19);
    EXPECT_TRUE(machine.calls.empty());
    call(0x3E00, 19);               // closed already: the machine's
    call(0x3D00, 0, 0, 8, 0x2000);  // a file
    ASSERT_EQ(machine.calls.size(), 2u);
    EXPECT_EQ(machine.calls[0].in.ax, 0x3E00);
    EXPECT_EQ(machine.calls[1].in.dx, 8);
    EXPECT_EQ(call(0x3D00, 0, 0, 0, 0x2000).ax, 19);  // free again
}

// 09h writes up to the '$' as 40h on handle 1; 00h ends as 4C00h.
TEST_F(ResidentDosTest, PassesTextAndTheOldEndToTheMachineAsItsOwnCalls) {
    put(0x2000, 0x10, "NWLINK: loaded.\r\n$ not this");
    EXPECT_EQ(call(0x0900, 0, 0, 0x10, 0x2000).ax, 0x0924);
    call(0x0000);
    ASSERT_EQ(machine.calls.size(), 2u);
    const port::Registers& text = machine.calls[0].in;
    EXPECT_EQ(text.ax, 0x4000);
    EXPECT_EQ(text.bx, 1);
    EXPECT_EQ(text.cx, 17);
    EXPECT_EQ(text.dx, 0x10);
    EXPECT_EQ(text.ds, 0x2000);
    EXPECT_EQ(machine.calls[1].in.ax, 0x4C00);
}

}  // namespace
