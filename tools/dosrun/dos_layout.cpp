/*
 * Fills emulated memory with what a .COM program finds when it starts. The machine part (interrupt
 * vectors, BIOS data) goes in first, then the program part: environment, PSP, image and return
 * word. The environment segment is fixed whatever the PSP segment, so laying out a second program
 * overwrites the first one's environment.
 */
#include "tools/dosrun/dos_layout.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace dosrun {

namespace {

constexpr std::size_t kPspTail = 0x80;
constexpr std::size_t kComStart = 0x100;
constexpr uint16_t kBiosData = 0x0040;
constexpr uint16_t kKeyBufferStart = 0x1E;  // offsets in the BIOS data area
constexpr uint16_t kKeyBufferEnd = 0x3E;
constexpr const char* kEnvironmentStrings[] = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"};

void put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// Real-mode addressing: 0040h:001Ah is linear 41Ah.
uint8_t* linear(ws::ConventionalMemory& memory, uint16_t segment, uint16_t offset = 0) {
    return memory.linear() + std::size_t{segment} * 16 + offset;
}

}  // namespace

// Each argument brings its own leading space, so "a" and "b" give " a b" and no arguments give an
// empty tail. A tail over the limit is refused, not cut.
std::optional<std::string> command_tail(const std::vector<std::string>& arguments) {
    std::string tail;
    for (const std::string& a : arguments) tail += " " + a;
    if (tail.size() > kMaxTail) return std::nullopt;
    return tail;
}

// Host directories are dropped: "/tmp/hello.com" becomes "C:\HELLO.COM".
std::string dos_program_path(const std::string& host_path) {
    std::string name = std::filesystem::path(host_path).filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return "C:\\" + name;
}

void lay_out(ws::ConventionalMemory& memory, const std::vector<uint8_t>& image,
             const std::string& tail, const std::string& program_path) {
    lay_out_machine(memory);
    lay_out_program(memory, kPspSegment, image, tail, program_path);
}

void lay_out_machine(ws::ConventionalMemory& memory) {
    // A vector is four bytes, offset before segment, so 21h sits at 84h. All 256 share one IRET,
    // so an interrupt nobody has hooked simply returns.
    for (unsigned vector = 0; vector < 256; ++vector) {
        put16(linear(memory, 0, static_cast<uint16_t>(vector * 4)), kIretOffset);
        put16(linear(memory, 0, static_cast<uint16_t>(vector * 4 + 2)), kIretSegment);
    }
    *linear(memory, kIretSegment, kIretOffset) = 0xCF;  // IRET

    uint8_t* bios = linear(memory, kBiosData);
    put16(bios + 0x13, 640);              // conventional memory in KiB
    put16(bios + 0x1A, kKeyBufferStart);  // keyboard buffer head
    put16(bios + 0x1C, kKeyBufferStart);  // and tail: empty
    // The buffer's bounds, 1Eh up to 3Eh: 32 bytes.
    put16(bios + 0x80, kKeyBufferStart);
    put16(bios + 0x82, kKeyBufferEnd);
}

void lay_out_program(ws::ConventionalMemory& memory, uint16_t psp_segment,
                     const std::vector<uint8_t>& image, const std::string& tail,
                     const std::string& program_path) {
    // Environment: the strings, a final NUL, a word count of 1, the path.
    uint8_t* env = linear(memory, kEnvironmentSegment);
    std::size_t at = 0;
    for (const char* s : kEnvironmentStrings) {
        std::memcpy(env + at, s, std::strlen(s) + 1);
        at += std::strlen(s) + 1;
    }
    env[at++] = 0;
    put16(env + at, 1);
    at += 2;
    // The path starts at offset 35 after these strings; one byte is held back for its NUL, and a
    // longer path is cut.
    const std::size_t path_room = std::size_t{kEnvironmentParagraphs} * 16 - at - 1;
    const std::size_t path_size = std::min(program_path.size(), path_room);
    std::memcpy(env + at, program_path.data(), path_size);
    env[at + path_size] = 0;

    uint8_t* psp = linear(memory, psp_segment);
    // Must come before the fields below; those not set stay zero.
    std::memset(psp, 0, kComStart);
    psp[0] = 0xCD;  // INT 20h: where a RET from the program's top level lands
    psp[1] = 0x20;
    put16(psp + 0x02, kMemoryTop);
    put16(psp + 0x2C, kEnvironmentSegment);
    for (const std::size_t fcb : {std::size_t{0x5C}, std::size_t{0x6C}})
        std::memset(psp + fcb + 1, ' ', 11);  // two unopened FCBs: no drive, blank names
    const std::size_t tail_size = std::min(tail.size(), kMaxTail);
    // The length leaves out the closing carriage return: " a" is stored as 02 20 61 0D.
    psp[kPspTail] = static_cast<uint8_t>(tail_size);
    std::memcpy(psp + kPspTail + 1, tail.data(), tail_size);
    psp[kPspTail + 1 + tail_size] = 0x0D;

    // An image beyond the limit is cut short without an error.
    if (!image.empty())
        std::memcpy(psp + kComStart, image.data(), std::min(image.size(), kMaxComSize));
    put16(psp + 0xFFFE, 0x0000);  // the word DOS pushes: RET goes to PSP:0000
}

}  // namespace dosrun
