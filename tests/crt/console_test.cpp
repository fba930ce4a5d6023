/*
 * Runs the console calls against a scripted machine and checks both sides: the interrupt and
 * registers each call issues, and the value it makes of the answer. No real screen or keyboard
 * takes part.
 */
#include "crt/console.h"

#include <gtest/gtest.h>

#include "tests/support/scripted_machine.h"

namespace {

TEST(Console, ClearScreenSetsTextModeThroughVideoInterrupt) {
    nwtest::ScriptedMachine machine;
    crt::clear_screen();
    ASSERT_EQ(machine.calls.size(), 1u);
    EXPECT_EQ(machine.calls[0].kind, nwtest::Call::Kind::Int10);
    EXPECT_EQ(machine.calls[0].in.ax, 0x0003);
}

TEST(Console, ReadKeyGivesAlOrEndOfInput) {
    struct KeyCase {
        uint16_t ax;
        bool carry;
        // Signed and wider than a byte, so that -1 for end of input stays distinct from every key:
        // 0xE0 must come back as 224.
        int16_t key;
    };
    const KeyCase cases[] = {
        {0x0761, false, 'a'},                          // AH keeps the function number
        {0x0741, false, 'A'},  {0x071B, false, 0x1B},  // Esc
        {0x0700, false, 0},                            // first byte of a function key
        {0x07E0, false, 0xE0},                         // bytes from 0x80 up stay positive
        {0x0700, true, -1},                            // end of input
    };
    for (const KeyCase& c : cases) {
        // A fresh machine for each case keeps the call count below at one.
        nwtest::ScriptedMachine machine;
        machine.on_int21 = [&](port::Registers& r) {
            r.ax = c.ax;
            // Carry alone tells the first byte of a function key from end of input, as AX is
            // 0x0700 in both cases.
            if (c.carry)
                r.flags |= port::FLAG_CARRY;
            else
                r.flags &= static_cast<uint16_t>(~port::FLAG_CARRY);
        };
        EXPECT_EQ(crt::read_key(), c.key) << std::hex << c.ax << " carry " << c.carry;
        ASSERT_EQ(machine.calls.size(), 1u);
        EXPECT_EQ(machine.calls[0].in.ax >> 8, 0x07);
    }
}

}  // namespace
