/*
 * Runs crt::dos_exit in the child processes of death tests, since the call does not return. A
 * scripted INT 21h handler turns the AL it receives into a real exit status that the parent can
 * compare.
 */
#include "crt/process_exit.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/scripted_machine.h"

namespace {

// The machine ends the process with the AL it was given, after checking AH.
[[noreturn]] void exit_through(uint16_t status) {
    nwtest::ScriptedMachine machine;
    machine.on_int21 = [](port::Registers& r) {
        // 200 marks a wrong AH, and no test expects that status.
        std::_Exit((r.ax >> 8) == 0x4C ? (r.ax & 0xFF) : 200);
    };
    crt::dos_exit(status);
}

TEST(ProcessExit, DosKeepsTheLowEightBits) {
    EXPECT_EXIT(exit_through(0), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exit_through(1), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(exit_through(0x89F8), testing::ExitedWithCode(0xF8), "");
    EXPECT_EXIT(exit_through(0x880F), testing::ExitedWithCode(15), "");
}

TEST(ProcessExit, NeverReturnsFromAMachineThatComesBack) {
    EXPECT_DEATH(
        {
            nwtest::ScriptedMachine machine;
            crt::dos_exit(0);
        },
        "");
}

}  // namespace
