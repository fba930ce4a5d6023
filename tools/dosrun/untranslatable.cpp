/*
 * Measures x86 instructions as a 16-bit code segment encodes them, and finds the first in a block
 * that libunicorn's code generator aborts on. decode does the work: it steps over prefixes,
 * opcode, ModRM, displacement and immediate, and keeps just the fields the later tests need.
 * untranslatable_at then walks from one instruction to the next by those lengths, so a single
 * wrong length would put all that follows out of step.
 */
#include "tools/dosrun/untranslatable.h"

#include <array>
#include <initializer_list>

namespace dosrun {

namespace {

// The processor refuses anything longer, prefixes included, so decode never looks past this many
// bytes.
constexpr std::size_t kLongestInstruction = 15;

// For the three-byte opcodes, opcode stays 38h or 3Ah and the third byte is not kept; two_byte
// tells them from the one-byte opcodes of the same value.
struct Decoded {
    std::size_t length = 0;
    bool two_byte = false;  // 0Fh and the opcode after it
    uint8_t opcode = 0;
    bool has_modrm = false;
    uint8_t modrm = 0;
    bool lock = false;
};

bool in(uint8_t op, std::initializer_list<uint8_t> set) {
    for (const uint8_t b : set)
        if (b == op) return true;
    return false;
}

bool is_prefix(uint8_t b) {
    // The segment overrides, operand and address size, LOCK, REPNE, REP.
    return in(b, {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3});
}

bool one_byte_has_modrm(uint8_t op) {
    // Below 40h each group of eight starts with four register or memory forms; the other four take
    // an immediate or nothing, or are prefixes.
    if (op < 0x40) return (op & 7) < 4;
    return (op >= 0x80 && op <= 0x8F) || (op >= 0xD0 && op <= 0xD3) || (op >= 0xD8 && op <= 0xDF) ||
           in(op,
              {0x62, 0x63, 0x69, 0x6B, 0xC0, 0xC1, 0xC4, 0xC5, 0xC6, 0xC7, 0xF6, 0xF7, 0xFE, 0xFF});
}

// What follows a one-byte opcode (and its ModRM): nothing, a byte, a word of
// the operand size, a memory offset of the address size (MOV A0h-A3h), a far
// pointer, the two bytes of RET n, or ENTER's three. F6h/F7h add theirs by
// ModRM.
enum class Immediate : uint8_t { No, Ib, Iw, Of, Fp, I2, En };

constexpr std::array<Immediate, 256> kOneByteImmediate = [] {
    using enum Immediate;
    return std::array<Immediate, 256>{
        No, No, No, No, Ib, Iw, No, No, No, No, No, No, Ib, Iw, No, No,  // 00h
        No, No, No, No, Ib, Iw, No, No, No, No, No, No, Ib, Iw, No, No,  // 10h
        No, No, No, No, Ib, Iw, No, No, No, No, No, No, Ib, Iw, No, No,  // 20h
        No, No, No, No, Ib, Iw, No, No, No, No, No, No, Ib, Iw, No, No,  // 30h
        No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No,  // 40h
        No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No,  // 50h
        No, No, No, No, No, No, No, No, Iw, Iw, Ib, Ib, No, No, No, No,  // 60h
        Ib, Ib, Ib, Ib, Ib, Ib, Ib, Ib, Ib, Ib, Ib, Ib, Ib, Ib, Ib, Ib,  // 70h
        Ib, Iw, Ib, Ib, No, No, No, No, No, No, No, No, No, No, No, No,  // 80h
        No, No, No, No, No, No, No, No, No, No, Fp, No, No, No, No, No,  // 90h
        Of, Of, Of, Of, No, No, No, No, Ib, Iw, No, No, No, No, No, No,  // A0h
        Ib, Ib, Ib, Ib, Ib, Ib, Ib, Ib, Iw, Iw, Iw, Iw, Iw, Iw, Iw, Iw,  // B0h
        Ib, Ib, I2, No, No, No, Ib, Iw, En, No, I2, No, No, Ib, No, No,  // C0h
        No, No, No, No, Ib, Ib, No, No, No, No, No, No, No, No, No, No,  // D0h
        Ib, Ib, Ib, Ib, Ib, Ib, Ib, Ib, Iw, Iw, Fp, Ib, No, No, No, No,  // E0h
        No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No,  // F0h
    };
}();

// Bytes of immediate, displacement or far pointer after the opcode (and
// its ModRM), for the one-byte opcodes.
std::size_t one_byte_immediate(uint8_t op, std::size_t word, bool address32) {
    // Operand size and address size count separately: 66h makes the immediate of B8h four bytes,
    // while 67h does that for the offset of A1h. A far pointer is an offset of the operand size
    // and a two-byte segment, so 9Ah is followed by 4 bytes, or 6 after 66h.
    switch (kOneByteImmediate[op]) {
        case Immediate::No: return 0;
        case Immediate::Ib: return 1;
        case Immediate::Iw: return word;
        case Immediate::Of: return address32 ? 4 : 2;
        case Immediate::Fp: return word + 2;
        case Immediate::I2: return 2;
        case Immediate::En: return 3;
    }
    return 0;
}

// An opcode not listed here is taken to have a ModRM byte.
bool two_byte_without_modrm(uint8_t op) {
    return (op >= 0x80 && op <= 0x8F) || (op >= 0xC8 && op <= 0xCF) ||
           in(op, {0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x30, 0x31, 0x32, 0x33,
                   0x34, 0x35, 0x37, 0x77, 0xA0, 0xA1, 0xA2, 0xA8, 0xA9, 0xAA});
}

std::size_t two_byte_immediate(uint8_t op) {
    return in(op, {0x70, 0x71, 0x72, 0x73, 0xA4, 0xAC, 0xBA, 0xC2, 0xC4, 0xC5, 0xC6}) ? 1 : 0;
}

std::optional<Decoded> decode(std::span<const uint8_t> code) {
    const std::size_t limit = code.size() < kLongestInstruction ? code.size() : kLongestInstruction;
    Decoded d;
    bool operand32 = false, address32 = false;
    std::size_t at = 0;
    for (; at < limit && is_prefix(code[at]); ++at) {
        // Flags, not toggles: a repeated 66h or 67h changes nothing more.
        if (code[at] == 0x66) operand32 = true;
        if (code[at] == 0x67) address32 = true;
        if (code[at] == 0xF0) d.lock = true;
    }
    if (at >= limit) return std::nullopt;
    const std::size_t word = operand32 ? 4 : 2;
    uint8_t op = code[at++];
    std::size_t immediate = 0;
    if (op == 0x0F) {
        if (at >= limit) return std::nullopt;
        d.two_byte = true;
        op = code[at++];
        if (op == 0x38 || op == 0x3A) {  // three-byte opcodes: one more byte, a ModRM
            if (at >= limit) return std::nullopt;
            ++at;
            d.has_modrm = true;
            immediate = op == 0x3A ? 1 : 0;
        } else if (op >= 0x80 && op <= 0x8F) {
            immediate = word;  // Jcc near
        } else if (!two_byte_without_modrm(op)) {
            d.has_modrm = true;
            immediate = two_byte_immediate(op);
        }
    } else {
        d.has_modrm = one_byte_has_modrm(op);
        immediate = one_byte_immediate(op, word, address32);
    }
    d.opcode = op;
    if (d.has_modrm) {
        if (at >= limit) return std::nullopt;
        d.modrm = code[at++];
        const unsigned mod = d.modrm >> 6, rm = d.modrm & 7;
        // With 16-bit addressing, mod 0 with rm 6 is a bare 16-bit address, not [BP]. For 81 46 FE
        // 34 12, ModRM 46h has mod 1, so one displacement byte follows, then a two-byte immediate:
        // length 5.
        if (!address32) {
            if (mod == 1)
                at += 1;
            else if (mod == 2 || (mod == 0 && rm == 6))
                at += 2;
        } else if (mod != 3) {
            if (rm == 4) {
                if (at >= limit) return std::nullopt;
                // Base 5 under mod 0 means no base register but a 32-bit displacement, so the SIB
                // byte has to be read, not just skipped.
                if (mod == 0 && (code[at] & 7) == 5) at += 4;
                ++at;  // the SIB byte
            } else if (mod == 0 && rm == 5) {
                at += 4;
            }
            if (mod == 1)
                at += 1;
            else if (mod == 2)
                at += 4;
        }
        // Only /0 and /1 of this group carry an immediate: F7 C3 34 12 (TEST) is 4 bytes long, F7
        // DB (NEG) is 2. The two_byte test keeps out 0Fh F6h and 0Fh F7h, which share the opcode
        // values.
        if (!d.two_byte && (op == 0xF6 || op == 0xF7) && ((d.modrm >> 3) & 7) < 2)
            immediate += op == 0xF6 ? 1 : word;  // TEST r/m, imm
    }
    at += immediate;
    // Displacement and immediate are added without being read, so this one test catches an
    // instruction cut off by the end of the code as well as one over 15 bytes.
    if (at > limit) return std::nullopt;
    d.length = at;
    return d;
}

unsigned reg_field(const Decoded& d) { return (d.modrm >> 3) & 7; }

bool untranslatable(const Decoded& d) {
    // Needed first: after 0Fh, the values below name other instructions.
    if (d.two_byte) return false;
    // Only the register form, mod 3, counts: FF D8 matches, while FF 18, a far call through
    // memory, does not.
    if (d.opcode == 0xFF && (d.modrm >> 6) == 3 && (reg_field(d) == 3 || reg_field(d) == 5))
        return true;
    return d.lock && (d.opcode == 0x38 || d.opcode == 0x39 || d.opcode == 0xA6 || d.opcode == 0xA7);
}

// Jumps, calls, returns, interrupts and HLT end the library's block.
bool ends_block(const Decoded& d) {
    const uint8_t op = d.opcode;
    if (d.two_byte) return (op >= 0x80 && op <= 0x8F) || op == 0x0B;
    if ((op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3) || (op >= 0xC2 && op <= 0xC3) ||
        (op >= 0xCA && op <= 0xCF) || (op >= 0xE8 && op <= 0xEB))
        return true;
    if (op == 0x9A || op == 0xF4) return true;
    // /2 to /5 are the indirect calls and jumps; INC, DEC and PUSH under the same opcode let the
    // block go on.
    return op == 0xFF && reg_field(d) >= 2 && reg_field(d) <= 5;
}

}  // namespace

std::optional<std::size_t> instruction_length(std::span<const uint8_t> code) {
    const std::optional<Decoded> d = decode(code);
    if (!d) return std::nullopt;
    return d->length;
}

// The result is an offset from the start of the block: 90 FF D8 gives 1. The walk stops at the
// first instruction that ends a block, because the bytes after it may not be code. Nothing is also
// the answer when an instruction cannot be decoded whole, so it does not prove that the rest was
// looked at.
std::optional<std::size_t> untranslatable_at(std::span<const uint8_t> block) {
    std::size_t at = 0;
    while (at < block.size()) {
        const std::optional<Decoded> d = decode(block.subspan(at));
        if (!d) return std::nullopt;
        if (untranslatable(*d)) return at;
        if (ends_block(*d)) return std::nullopt;
        // At least 1, since decode has consumed an opcode, so the loop always moves on.
        at += d->length;
    }
    return std::nullopt;
}

}  // namespace dosrun
