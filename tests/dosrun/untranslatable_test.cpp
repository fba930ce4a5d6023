// Finding the instruction the library cannot translate in a block of code:
// instruction lengths (checked against objdump -m i8086) and the walk.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/dosrun/untranslatable.h"

namespace {

TEST(InstructionLength, PrefixesModrmDisplacementsAndImmediates) {
    struct LengthCase {
        std::vector<uint8_t> bytes;
        std::size_t length;
    };
    const LengthCase cases[] = {
        {{0x90}, 1},                                            // nop
        {{0xB8, 0x00, 0x34}, 3},                                // mov ax, imm16
        {{0x66, 0xB8, 0x78, 0x56, 0x34, 0x12}, 6},              // mov eax, imm32
        {{0x8B, 0x47, 0x02}, 3},                                // mov ax, [bx+2]
        {{0x8B, 0x87, 0x00, 0x01}, 4},                          // mov ax, [bx+100h]
        {{0x8B, 0x0E, 0x34, 0x12}, 4},                          // mov cx, [1234h]
        {{0x89, 0xC8}, 2},                                      // mov ax, cx
        {{0x67, 0x8B, 0x04, 0x24}, 4},                          // mov ax, [esp]
        {{0x67, 0x8B, 0x44, 0x24, 0x08}, 5},                    // mov ax, [esp+8]
        {{0x67, 0x8B, 0x84, 0x24, 0x00, 0x01, 0x00, 0x00}, 8},  // mov ax, [esp+100h]
        {{0x67, 0x8B, 0x04, 0x25, 0x78, 0x56, 0x34, 0x12}, 8},  // SIB without a base
        {{0x67, 0x8B, 0x05, 0x78, 0x56, 0x34, 0x12}, 7},        // disp32
        {{0xC7, 0x06, 0x34, 0x12, 0x01, 0x00}, 6},              // mov word [1234h], 1
        {{0x66, 0xC7, 0x06, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12}, 9},
        {{0xF6, 0xC3, 0x01}, 3},              // test bl, 1
        {{0xF7, 0xC3, 0x01, 0x00}, 4},        // test bx, 1
        {{0xF6, 0x16, 0x34, 0x12}, 4},        // not byte [1234h]
        {{0xEA, 0x00, 0x00, 0x00, 0x10}, 5},  // jmp far
        {{0x66, 0xEA, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00}, 8},
        {{0xC8, 0x04, 0x00, 0x00}, 4},                    // enter
        {{0x67, 0xA0, 0x78, 0x56, 0x34, 0x12}, 6},        // mov al, [moffs32]
        {{0x66, 0x0F, 0x84, 0x00, 0x00, 0x00, 0x00}, 7},  // je near, 32-bit
        {{0x0F, 0xB6, 0xC0}, 3},                          // movzx ax, al
        {{0x0F, 0xA4, 0xC2, 0x04}, 4},                    // shld dx, ax, 4
        {{0x0F, 0xBA, 0xE0, 0x03}, 4},                    // bt ax, 3
        {{0x0F, 0xC8}, 2},                                // bswap
        {{0x2E, 0x8B, 0x07}, 3},                          // mov ax, cs:[bx]
        {{0xF0, 0xFF, 0x06, 0x34, 0x12}, 5},              // lock inc word [1234h]
        {{0x69, 0x07, 0x34, 0x12}, 4},                    // imul ax, [bx], 1234h
        {{0xDD, 0x06, 0x34, 0x12}, 4},                    // fld qword [1234h]
        {{0x04, 0x01}, 2},                                // add al, 1
        {{0x3D, 0x34, 0x12}, 3},                          // cmp ax, 1234h
        {{0x66, 0x25, 0x78, 0x56, 0x34, 0x12}, 6},        // and eax, 12345678h
        {{0xA1, 0x34, 0x12}, 3},                          // mov ax, [moffs16]
        {{0xC2, 0x04, 0x00}, 3},                          // ret 4
        {{0xCA, 0x04, 0x00}, 3},                          // retf 4
        {{0xE8, 0x00, 0x01}, 3},                          // call near
        {{0x9A, 0x00, 0x00, 0x00, 0x10}, 5},              // call far
        {{0xCD, 0x21}, 2},                                // int 21h
        {{0x6A, 0x01}, 2},                                // push 1
    };
    for (const LengthCase& c : cases) {
        EXPECT_EQ(dosrun::instruction_length(c.bytes), c.length) << int(c.bytes[0]);
        // Cut short, it is not an instruction.
        EXPECT_EQ(dosrun::instruction_length(std::span(c.bytes).first(c.length - 1)), std::nullopt)
            << int(c.bytes[0]);
    }
    EXPECT_EQ(dosrun::instruction_length(std::vector<uint8_t>(16, 0x66)), std::nullopt);
}

TEST(UntranslatableAt, FirstOneInTheBlockOrNone) {
    struct BlockCase {
        const char* what;
        std::vector<uint8_t> block;
        std::optional<std::size_t> at;
    };
    const BlockCase cases[] = {
        {"jmp far bp", {0xFF, 0xED}, 0},
        {"after nops", {0x90, 0x90, 0xFF, 0xE8}, 2},
        {"call far bx after a mov", {0xB8, 0x34, 0x12, 0xFF, 0xDB}, 3},
        {"with an operand size", {0x66, 0xFF, 0xEF}, 0},
        {"lock cmp", {0x90, 0xF0, 0x38, 0x00}, 1},
        {"lock cmpsw", {0xF0, 0xA7}, 0},
        {"in an immediate", {0xC7, 0x06, 0x34, 0x12, 0xFF, 0xED, 0xC3}, std::nullopt},
        {"in a displacement", {0x8B, 0x87, 0xFF, 0xE8, 0xC3}, std::nullopt},
        {"a far jump through memory is fine", {0xFF, 0x2E, 0x34, 0x12}, std::nullopt},
        {"after the block's end", {0xEB, 0x00, 0xFF, 0xED}, std::nullopt},
        {"after an INT", {0xCD, 0x21, 0xFF, 0xED}, std::nullopt},
        {"cut short", {0x90, 0xB8, 0x34}, std::nullopt},
    };
    for (const BlockCase& c : cases) EXPECT_EQ(dosrun::untranslatable_at(c.block), c.at) << c.what;
}

}  // namespace
