// Conventional memory as DOS leaves it when it starts a .COM program: the
// interrupt vectors, the BIOS data area with an empty keyboard buffer, the
// environment block with the program's path, the PSP with the command tail,
// and the program image at PSP:0100h.
#ifndef NW_TOOLS_DOSRUN_DOS_LAYOUT_H
#define NW_TOOLS_DOSRUN_DOS_LAYOUT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "workstation/memory.h"

namespace dosrun {

// Where things lie in the emulated first MiB.
inline constexpr uint16_t kRequesterSegment = 0x0060;     // the requester's own memory
inline constexpr uint16_t kRequesterParagraphs = 0x0400;  // 16 KiB
inline constexpr uint16_t kEnvironmentSegment = 0x0500;
inline constexpr uint16_t kEnvironmentParagraphs = 0x0100;
inline constexpr uint16_t kPspSegment = 0x1000;
inline constexpr uint16_t kMemoryTop = 0xA000;    // 640 KiB: the segment past the program's block
inline constexpr uint16_t kIretSegment = 0xF000;  // every interrupt vector points at an IRET here
inline constexpr uint16_t kIretOffset = 0xFF53;

// The largest .COM: the image from 0100h up, leaving the word that DOS pushes
// on the stack at FFFEh.
inline constexpr std::size_t kMaxComSize = 0x10000 - 0x100 - 2;
inline constexpr std::size_t kMaxTail = 126;

// The command tail as COMMAND.COM passes it: a blank, then the arguments
// joined by single blanks (nothing at all without arguments). Nothing when it
// is longer than kMaxTail characters.
std::optional<std::string> command_tail(const std::vector<std::string>& arguments);

// The program's path as DOS names it in the environment block: drive C's
// root and the file name in capitals.
std::string dos_program_path(const std::string& host_path);

// Lays out memory for `image` (at most kMaxComSize bytes) with `tail` (at
// most kMaxTail characters) and `program_path`.
void lay_out(ws::ConventionalMemory& memory, const std::vector<uint8_t>& image,
             const std::string& tail, const std::string& program_path);

// lay_out in its two parts: the vectors and the BIOS data area; and the
// environment block, the PSP at `psp_segment` and the image, which leave
// the vectors as they are (for a program that runs after a resident one).
void lay_out_machine(ws::ConventionalMemory& memory);
void lay_out_program(ws::ConventionalMemory& memory, uint16_t psp_segment,
                     const std::vector<uint8_t>& image, const std::string& tail,
                     const std::string& program_path);

}  // namespace dosrun

#endif
