// Where, in a block of real-mode code, lies an instruction that libunicorn
// 2.0 aborts on when it translates it: a far call or jump through a
// register (FF /3, FF /5 with a register operand) or LOCK CMP or CMPS. The
// library names only the start of the block it was translating; this walks
// the block's instructions from there, by their lengths, up to the first
// that ends a block (a jump, call, return, interrupt, HLT).
#ifndef NW_TOOLS_DOSRUN_UNTRANSLATABLE_H
#define NW_TOOLS_DOSRUN_UNTRANSLATABLE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace dosrun {

// The length of the real-mode instruction at the start of `code`, prefixes
// included; nothing when it does not fit in `code` or is longer than 15 bytes.
std::optional<std::size_t> instruction_length(std::span<const uint8_t> code);

// The offset in `block` of the first instruction the library cannot
// translate; nothing when none comes before the block's end, the end of
// `block`, or bytes this cannot follow.
std::optional<std::size_t> untranslatable_at(std::span<const uint8_t> block);

}  // namespace dosrun

#endif
