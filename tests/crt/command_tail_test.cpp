/*
 * Feeds hand-built DOS command tails, a length byte followed by text, to crt::split_command_tail
 * and checks the argv it fills. A table covers blanks, early ends and words dropped for want of
 * room; two further tests take the longest tail and length bytes above 127. Throughout, the
 * returned count includes the program name in argv[0], and a null pointer follows the last word.
 */
#include "crt/command_tail.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// With the default length the first byte counts the whole text, carriage return included: " FS1
// PRINTQ_0\r" gives 14. An explicit length makes that byte disagree with the text, as when 7 cuts
// " abc def\r" after "de".
std::vector<uint8_t> tail_of(const std::string& text, int length = -1) {
    std::vector<uint8_t> tail(1 + text.size());
    tail[0] = static_cast<uint8_t>(length < 0 ? text.size() : length);
    for (size_t i = 0; i < text.size(); ++i) tail[1 + i] = static_cast<uint8_t>(text[i]);
    return tail;
}

struct TailCase {
    const char* what;
    std::vector<uint8_t> tail;
    // The limit told to the splitter, at most the real 128 bytes. With 8, "abcd" and "ef" take 5 +
    // 3 bytes with their terminators, which leaves nothing for "ghij".
    uint16_t buffer_size;
    // Counts argv[0] and the closing null too, so 3 leaves room for one word.
    uint16_t argv_capacity;
    std::vector<std::string> expected;  // argv[1] onwards
};

TEST(CommandTail, SplitsIntoWords) {
    const TailCase cases[] = {
        {"two names", tail_of(" FS1 PRINTQ_0\r"), 128, 8, {"FS1", "PRINTQ_0"}},
        {"blanks and tabs between", tail_of("\t a  \tb\t\r"), 128, 8, {"a", "b"}},
        {"nothing", tail_of("\r", 0), 128, 8, {}},
        {"only blanks", tail_of("    \r"), 128, 8, {}},
        {"text ends at the carriage return", tail_of(" a\rb c", 6), 128, 8, {"a"}},
        {"text ends at its length", tail_of(" abc def\r", 7), 128, 8, {"abc", "de"}},
        {"bytes from 0x80 and punctuation stay",
         tail_of(" \x81\xE9-x/y\r"),
         128,
         8,
         {"\x81\xE9-x/y"}},
        {"words that do not fit the buffer are dropped",
         tail_of(" abcd ef ghij\r"),
         8,
         8,
         {"abcd", "ef"}},
        {"a word with no room for its terminator is dropped", tail_of(" abcde ab\r"), 5, 8,
         {"ab"}},
        {"argv full", tail_of(" a b c d\r"), 128, 3, {"a"}},
    };
    for (const TailCase& c : cases) {
        char buffer[128];
        char* argv[8];
        const int16_t argc = crt::split_command_tail(c.tail.data(), "KESTOR", buffer, c.buffer_size,
                                                     argv, c.argv_capacity);
        // Stops the test on a wrong count, since the checks below index argv with it.
        ASSERT_EQ(argc, static_cast<int16_t>(c.expected.size() + 1)) << c.what;
        EXPECT_STREQ(argv[0], "KESTOR") << c.what;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(std::string(argv[1 + i]), c.expected[i]) << c.what;
        EXPECT_EQ(argv[argc], nullptr) << c.what;
    }
}

TEST(CommandTail, LongestTailFillsItsBuffer) {
    // 127 bytes: 63 one-letter words and their blanks, then the carriage return.
    std::string text;
    for (int i = 0; i < 63; ++i) text += std::string(" ") + static_cast<char>('a' + i % 26);
    text += "\r";
    const std::vector<uint8_t> tail = tail_of(text, 127);
    // An exact fit: 63 letters with a terminator each make 126 bytes, and the name, 63 words and
    // the null make 65 pointers.
    char buffer[126];
    char* argv[65];
    EXPECT_EQ(crt::split_command_tail(tail.data(), "P", buffer, sizeof buffer, argv, 65), 64);
    // The last word has i = 62, and 62 % 26 = 10 is 'k'.
    EXPECT_STREQ(argv[63], "k");
    EXPECT_EQ(argv[64], nullptr);
}

// A length byte above 127 claims more text than the 128-byte tail holds: the
// words come from its 127 bytes only (the tail is a heap block of exactly 128
// bytes, so the sanitizer builds catch a step past it).
TEST(CommandTail, LengthByteBeyondTheTailReadsNoFurther) {
    for (const uint8_t length : {uint8_t{128}, uint8_t{200}, uint8_t{255}}) {
        auto tail = std::make_unique<uint8_t[]>(128);
        tail[0] = length;
        for (int i = 1; i < 128; ++i) tail[i] = 'w';  // one word, no carriage return
        tail[1] = ' ';
        // Larger than the 127 bytes the word needs, so only the end of the tail can cut it.
        char buffer[200];
        char* argv[4];
        ASSERT_EQ(crt::split_command_tail(tail.get(), "P", buffer, sizeof buffer, argv, 4), 2)
            << int{length};
        EXPECT_EQ(std::string(argv[1]), std::string(126, 'w')) << int{length};
        EXPECT_EQ(argv[2], nullptr);
    }
}

}  // namespace
