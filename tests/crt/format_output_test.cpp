/*
 * Captures what crt::print sends to the console and compares it with exact text. A table pairs
 * each call with its expected output, so another conversion takes one more row. Two further tests
 * cover a text longer than 300 characters and an empty format. A capture has to exist before the
 * print it observes.
 */
#include "crt/format_output.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/crt/console_capture.h"

namespace {

struct FormatCase {
    const char* what;
    // Held as a callable so that the print runs only once the loop has a capture in place. The
    // argument's integer type matters: 70000 passed as int32_t to %d prints 70000 - 65536 = 4464.
    std::function<void()> print;
    std::string expected;
};

TEST(FormatOutput, ConversionsPrintExactText) {
    const FormatCase cases[] = {
        {"lower hex without leading zeros", [] { crt::print("%x", uint16_t{0x880F}); }, "880f"},
        {"hex zero", [] { crt::print("%x", uint16_t{0}); }, "0"},
        {"upper hex", [] { crt::print("%X", uint16_t{0x89D6}); }, "89D6"},
        {"hex of a 32-bit value keeps 16 bits", [] { crt::print("%x", uint32_t{0x12345}); },
         "2345"},
        {"wide hex", [] { crt::print("%lx %lX", uint32_t{0xDEADBEEF}, uint32_t{0xBEEF}); },
         "deadbeef BEEF"},
        {"signed 16-bit", [] { crt::print("%d|%d", int16_t{-1}, int16_t{-32768}); }, "-1|-32768"},
        {"%d of a 32-bit value shows its low 16 bits", [] { crt::print("%d", int32_t{70000}); },
         "4464"},
        {"unsigned 16-bit", [] { crt::print("%u", uint16_t{65535}); }, "65535"},
        {"signed 32-bit extremes",
         [] { crt::print("%ld %ld", int32_t{-2147483647 - 1}, int32_t{2147483647}); },
         "-2147483648 2147483647"},
        {"%ld of an unsigned 32-bit value is signed",
         [] { crt::print("%ld", uint32_t{0xFFFFFFFF}); }, "-1"},
        {"%ld of a 16-bit value", [] { crt::print("%ld", uint16_t{0xFFFF}); }, "65535"},
        {"text and character", [] { crt::print("[%s]%c", "FS1", 'x'); }, "[FS1]x"},
        {"percent sign", [] { crt::print("100%%"); }, "100%"},
        {"unknown conversion stays", [] { crt::print("%q%l"); }, "%q%l"},
        {"lone percent at the end", [] { crt::print("50%"); }, "50%"},
        {"conversion without argument prints nothing", [] { crt::print("a%db%sc"); }, "abc"},
        {"line ends pass unchanged", [] { crt::print("\nSuccess\n"); }, "\nSuccess\n"},
        {"job report",
         [] {
             crt::print("\nProcessed Job successfully:\nJobNum: %ld    size: %ld", uint32_t{1},
                        uint32_t{20000});
         },
         "\nProcessed Job successfully:\nJobNum: 1    size: 20000"},
    };
    for (const FormatCase& c : cases) {
        // A new capture for each row keeps one row's output out of the next comparison.
        nwtest::ConsoleCapture console;
        c.print();
        EXPECT_EQ(console.output, c.expected) << c.what;
        EXPECT_EQ(console.writes_elsewhere, 0) << c.what;
    }
}

TEST(FormatOutput, LongOutputArrivesWholeAndInOrder) {
    std::string text;
    // Ten lines of 7 characters and thirty of 8 make 310 characters.
    for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + "\n";
    nwtest::ConsoleCapture console;
    crt::print("%s|%u", text.c_str(), uint16_t{7});
    EXPECT_EQ(console.output, text + "|7");
}

TEST(FormatOutput, NothingToPrintWritesNothing) {
    nwtest::ConsoleCapture console;
    crt::print("");
    // Looks at the calls, not the text, because a write of zero characters would leave the text
    // empty too.
    EXPECT_TRUE(console.calls.empty());
}

}  // namespace
