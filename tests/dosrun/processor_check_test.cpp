// The processor check of the three .COM files of the DOS build: on an 8086
// and on a 286 (the emulated PUSHF made to push their flags) each prints its
// line and ends with status 1 before any other DOS call, running only 8086
// instructions; on the 386 it passes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/dosrun/dos_layout.h"
#include "tools/dosrun/emulated_cpu.h"
#include "workstation/memory.h"

namespace {

using Processor = dosrun::EmulatedCpu::Processor;

std::vector<uint8_t> dos_program(const std::string& name) {
    std::ifstream in(std::string(NW_DOS_PROGRAMS_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `prefix` and `value` in hex, `digits` wide.
std::string hex(const char* prefix, unsigned value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%s%0*X", prefix, digits, value);
    return text;
}

// Records every call as "21:09" (INT 21h, AH) or "2F:1234" (INT 2Fh, AX),
// keeps what DOS 09h printed, and ends the run at DOS 4Ch with its status,
// or at any other call with status -1.
struct CallRecorder : ws::Machine {
    CallRecorder(dosrun::EmulatedCpu& cpu, ws::ConventionalMemory& memory)
        : cpu(cpu), memory(memory) {}

    void int21(port::Registers& r) override {
        const unsigned ah = r.ax >> 8;
        calls.push_back(hex("21:", ah, 2));
        if (ah == 0x09) {
            for (uint16_t at = r.dx; printed.size() < 256; ++at) {
                char c = 0;
                memory.read(port::FarPtr{at, r.ds}, &c, 1);
                if (c == '$') break;
                printed += c;
            }
        } else {
            cpu.program_ended(ah == 0x4C ? (r.ax & 0xFF) : -1);
        }
    }
    void int2f(port::Registers& r) override { other(hex("2F:", r.ax, 4)); }
    void int10(port::Registers&) override { other("10"); }
    void int16(port::Registers&) override { other("16"); }
    void far_call(port::FarPtr, port::Registers&, uint16_t, uint16_t, uint16_t) override {
        other("far");
    }
    void other(const std::string& call) {
        calls.push_back(call);
        cpu.program_ended(-1);
    }

    dosrun::EmulatedCpu& cpu;
    ws::ConventionalMemory& memory;
    std::vector<std::string> calls;
    std::string printed;
};

// Whether an 8086 runs the instruction as this one: its prefixes and opcode
// (and, for the groups with codes the 8086 lacks, the reg field of ModR/M).
bool is_8086_instruction(const uint8_t* bytes, uint32_t size) {
    uint32_t i = 0;
    while (i < size &&
           (bytes[i] == 0x26 || bytes[i] == 0x2E || bytes[i] == 0x36 || bytes[i] == 0x3E ||
            bytes[i] == 0xF0 || bytes[i] == 0xF2 || bytes[i] == 0xF3))
        ++i;
    if (i >= size) return false;
    const uint8_t op = bytes[i];
    const int reg = i + 1 < size ? (bytes[i + 1] >> 3) & 7 : -1;
    if (op == 0x0F) return false;  // two-byte opcodes: 286 and later
    if (op >= 0x60 && op <= 0x6F)
        return false;  // PUSHA.., FS/GS, operand and address size, PUSH imm, IMUL imm, INS, OUTS
    if (op == 0xC0 || op == 0xC1 || op == 0xC8 || op == 0xC9)
        return false;  // shifts by imm8, ENTER, LEAVE
    if (op == 0xD6 || op == 0xF1) return false;
    if (op == 0x8F) return reg == 0;
    if (op == 0xFE) return reg == 0 || reg == 1;
    if (op == 0xFF) return reg >= 0 && reg != 7;
    return true;
}

TEST(ProcessorCheck, OlderProcessorsAreRefusedInEightyEightySixCode) {
    for (const char* program : {"KESTOR.COM", "MUNDIVEL.COM", "NWLINK.COM"}) {
        for (const Processor processor : {Processor::I8086, Processor::I80286}) {
            const std::string which = std::string(program) +
                                      (processor == Processor::I8086 ? " on an 8086" : " on a 286");
            ws::ConventionalMemory memory{dosrun::kRequesterSegment, dosrun::kRequesterParagraphs};
            dosrun::EmulatedCpu cpu(memory);
            dosrun::lay_out(memory, dos_program(program), "FS1 PRINTQ_0", "C:\\PROGRAM.COM");
            CallRecorder machine(cpu, memory);
            cpu.processor(processor);
            std::vector<std::string> not_8086;
            cpu.on_instruction = [&](uint32_t address, uint32_t size) {
                const uint8_t* bytes = memory.linear() + address;
                if (is_8086_instruction(bytes, size)) return;
                std::string text = hex("", address, 5) + ":";
                for (uint32_t i = 0; i < size; ++i) text += hex(" ", bytes[i], 2);
                not_8086.push_back(text);
            };
            const dosrun::RunOutcome o = cpu.run(machine, dosrun::kPspSegment);
            EXPECT_EQ(o.status, 1) << which << " " << o.stopped;
            EXPECT_EQ(machine.calls, (std::vector<std::string>{"21:09", "21:4C"})) << which;
            EXPECT_EQ(machine.printed, "This program needs a 386 or later.\r\n") << which;
            EXPECT_EQ(not_8086, std::vector<std::string>{}) << which;
        }
    }
}

// On the 386 the check passes: the first call is the program's own.
TEST(ProcessorCheck, A386Passes) {
    struct FirstCall {
        const char* program;
        const char* call;
    };
    const FirstCall cases[] = {
        {"KESTOR.COM", "21:30"},  // the DOS version
        {"MUNDIVEL.COM", "21:30"},
        {"NWLINK.COM", "2F:D700"},  // is NWLINK loaded already
    };
    for (const FirstCall& c : cases) {
        ws::ConventionalMemory memory{dosrun::kRequesterSegment, dosrun::kRequesterParagraphs};
        dosrun::EmulatedCpu cpu(memory);
        dosrun::lay_out(memory, dos_program(c.program), "FS1 PRINTQ_0", "C:\\PROGRAM.COM");
        CallRecorder machine(cpu, memory);
        EXPECT_EQ(cpu.run(machine, dosrun::kPspSegment).status, -1) << c.program;
        ASSERT_FALSE(machine.calls.empty()) << c.program;
        EXPECT_EQ(machine.calls[0], c.call) << c.program;
        EXPECT_EQ(machine.printed, "") << c.program;
    }
}

}  // namespace
