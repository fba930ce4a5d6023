// Conventional memory as dosrun lays it out for a .COM: the command tail, the
// PSP, the environment block, the BIOS keyboard buffer and the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/dosrun/dos_layout.h"

namespace {

using dosrun::command_tail;

// Each argument, even the first or an empty one, follows one blank. The limit counts those blanks:
// 62 + 62 letters and two blanks make 126 and fit, one letter more gives no tail at all.
TEST(CommandTail, JoinsArgumentsAsCommandComPassesThem) {
    struct TailCase {
        std::vector<std::string> arguments;
        std::optional<std::string> tail;
    };
    const TailCase cases[] = {
        {{}, ""},
        {{"FS1"}, " FS1"},
        {{"FS1", "PRINTQ_0"}, " FS1 PRINTQ_0"},
        {{"", "x"}, "  x"},
        {{std::string(125, 'a')}, " " + std::string(125, 'a')},  // 126: the longest
        {{std::string(126, 'a')}, std::nullopt},
        {{std::string(62, 'a'), std::string(62, 'b')},
         " " + std::string(62, 'a') + " " + std::string(62, 'b')},
        {{std::string(62, 'a'), std::string(63, 'b')}, std::nullopt},
    };
    for (const TailCase& c : cases)
        EXPECT_EQ(command_tail(c.arguments), c.tail) << c.arguments.size();
}

TEST(DosProgramPath, RootOfDriveCInCapitals) {
    EXPECT_EQ(dosrun::dos_program_path("/some/where/kestor.com"), "C:\\KESTOR.COM");
    EXPECT_EQ(dosrun::dos_program_path("MUNDIVEL.COM"), "C:\\MUNDIVEL.COM");
}

class Layout : public testing::Test {
protected:
    ws::ConventionalMemory memory{dosrun::kRequesterSegment, dosrun::kRequesterParagraphs};
    // Real-mode address arithmetic: 0040h:001Ah is linear 41Ah. The sum does not wrap at the end
    // of a segment and is not checked against the size of the memory.
    const uint8_t* at(uint16_t segment, uint16_t offset) {
        return memory.linear() + segment * 16u + offset;
    }
    std::vector<uint8_t> bytes(uint16_t segment, uint16_t offset, size_t n) {
        return {at(segment, offset), at(segment, offset) + n};
    }
};

TEST_F(Layout, PspHoldsExitMemoryTopEnvironmentAndTail) {
    dosrun::lay_out(memory, {0xB4, 0x4C, 0xCD, 0x21}, " FS1 Q", "C:\\KESTOR.COM");
    const uint16_t psp = dosrun::kPspSegment;
    // INT 20h at offset 0, then the segment where memory ends, A000h, low byte first.
    EXPECT_EQ(bytes(psp, 0, 4), (std::vector<uint8_t>{0xCD, 0x20, 0x00, 0xA0}));
    EXPECT_EQ(bytes(psp, 0x2C, 2), (std::vector<uint8_t>{0x00, 0x05}));
    // The length byte counts the six characters of the tail but not the CR after them.
    EXPECT_EQ(bytes(psp, 0x80, 9),
              (std::vector<uint8_t>{6, ' ', 'F', 'S', '1', ' ', 'Q', 0x0D, 0}));
    // The first file control block, left unused: drive 0, eleven blanks for an 8+3 name, then a
    // zero.
    EXPECT_EQ(bytes(psp, 0x5C, 13),
              (std::vector<uint8_t>{0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0}));
    EXPECT_EQ(bytes(psp, 0x100, 5), (std::vector<uint8_t>{0xB4, 0x4C, 0xCD, 0x21, 0}));
    // The zero word at the top of the stack lets a .COM end with a near RET: it returns to offset
    // 0, where the INT 20h is.
    EXPECT_EQ(bytes(psp, 0xFFFE, 2), (std::vector<uint8_t>{0, 0}));
}

// The characters fill 81h to FEh and the CR takes FFh. One more would push the CR to 100h, over
// the first byte of the image.
TEST_F(Layout, LongestTailFillsThePspToItsEnd) {
    dosrun::lay_out(memory, {}, std::string(126, 'x'), "C:\\A.COM");
    EXPECT_EQ(*at(dosrun::kPspSegment, 0x80), 126);
    EXPECT_EQ(*at(dosrun::kPspSegment, 0x81 + 125), 'x');
    EXPECT_EQ(*at(dosrun::kPspSegment, 0xFF), 0x0D);
    EXPECT_EQ(*at(dosrun::kPspSegment, 0x100), 0) << "the image starts right after";
}

TEST_F(Layout, EnvironmentEndsWithTheProgramPath) {
    dosrun::lay_out(memory, {}, "", "C:\\KESTOR.COM");
    // The lengths are given because the text holds zero bytes, at which a plain literal would be
    // cut. An empty string ends the variables, then the word 1 counts the strings that follow,
    // here the program's path.
    const std::string expected = std::string("COMSPEC=C:\\COMMAND.COM\0PATH=C:\\\0\0\1\0", 35) +
                                 std::string("C:\\KESTOR.COM\0", 14);
    const std::vector<uint8_t> env = bytes(dosrun::kEnvironmentSegment, 0, expected.size());
    EXPECT_EQ(std::string(env.begin(), env.end()), expected);
}

TEST_F(Layout, BiosKeyboardBufferIsEmptyAndVectorsReachAnIret) {
    dosrun::lay_out(memory, {}, "", "C:\\A.COM");
    // Head and tail of the buffer are equal, which means no key waits. The next check reads its
    // bounds, 1Eh to 3Eh, room for 16 words.
    EXPECT_EQ(bytes(0x40, 0x1A, 4), (std::vector<uint8_t>{0x1E, 0, 0x1E, 0}));
    EXPECT_EQ(bytes(0x40, 0x80, 4), (std::vector<uint8_t>{0x1E, 0, 0x3E, 0}));
    // A vector is four bytes, offset before segment, so INT 21h has its own at 84h and points to
    // F000h:FF53h.
    EXPECT_EQ(bytes(0, 0x21 * 4, 4), (std::vector<uint8_t>{0x53, 0xFF, 0x00, 0xF0}));
    EXPECT_EQ(*at(0xF000, 0xFF53), 0xCF);
}

TEST(ConventionalMemory, ResolvesLinearAddressesUpToTheWrapArea) {
    ws::ConventionalMemory memory(0x60, 4);
    EXPECT_EQ(memory.resolve(port::FarPtr{0x0010, 0x1234}, 1), memory.linear() + 0x12350);
    // FFFF0h + FFFFh is 10FFEFh, above the first megabyte, and is not wrapped to low memory. From
    // there 11h bytes end exactly at 110000h, so 12h must be refused.
    EXPECT_EQ(memory.resolve(port::FarPtr{0xFFFF, 0xFFFF}, 1), memory.linear() + 0x10FFEF);
    EXPECT_NE(memory.resolve(port::FarPtr{0xFFFF, 0xFFFF}, 0x11), nullptr);  // to the last byte
    EXPECT_EQ(memory.resolve(port::FarPtr{0xFFFF, 0xFFFF}, 0x12), nullptr);
}

TEST(ConventionalMemory, StartsAsWholeZeroedPages) {
    ws::ConventionalMemory memory(0x60, 4);
    const uint8_t* bytes = memory.linear();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 4096, 0u) << "what an emulated CPU maps";
    EXPECT_EQ(std::count(bytes, bytes + ws::ConventionalMemory::kSize, 0),
              static_cast<std::ptrdiff_t>(ws::ConventionalMemory::kSize));
}

TEST(ConventionalMemory, RequesterBlocksAreParagraphsOfTheirOwnSegment) {
    ws::ConventionalMemory memory(0x60, 4);  // 64 bytes
    // Fills the 64 bytes at segment 60h with a pattern, so that zeroing by reserve shows.
    std::memset(memory.linear() + 0x600, 0xAA, 64);
    // 17 bytes take two paragraphs, so the next block starts at 32. Its 5 bytes are zeroed up to
    // offset 36, and the 16 bytes asked for last take the fourth and final paragraph.
    EXPECT_EQ(memory.reserve(17).value().offset, 0);
    const std::optional<port::FarPtr> second = memory.reserve(5);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->segment, 0x60);
    EXPECT_EQ(second->offset, 32);
    EXPECT_EQ(*memory.resolve(*second, 1), 0) << "zeroed";
    EXPECT_EQ(*memory.resolve(port::FarPtr{37, 0x60}, 1), 0xAA) << "only what was asked";
    EXPECT_TRUE(memory.reserve(16));
    EXPECT_FALSE(memory.reserve(1)) << "full";
    EXPECT_FALSE(memory.reserve(0));
}

}  // namespace
