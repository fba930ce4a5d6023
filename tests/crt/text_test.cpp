/*
 * Exercises the text helpers at the edges of their ranges: upper-casing in place, bounded copying
 * and measuring.
 */
#include "crt/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Text, UpperCasesOnlyAsciiLetters) {
    // The characters next to the letter ranges (` and {, @ and [) and bytes above 7Fh must stay as
    // they are.
    char text[] = "az AZ 09 `{@[ _-. \x80\xE1\xFF printq_0";
    crt::upper_case_ascii(text);
    EXPECT_STREQ(text, "AZ AZ 09 `{@[ _-. \x80\xE1\xFF PRINTQ_0");
}

TEST(Text, CopiesOnlyWhatFitsWithItsZero) {
    struct CopyCase {
        size_t length;
        // Counts the closing zero: 49 characters fit in 50, but 50 do not.
        uint16_t capacity;
        bool copied;
    };
    const CopyCase cases[] = {{0, 1, true},      {49, 50, true}, {50, 50, false}, {254, 255, true},
                              {255, 255, false}, {47, 48, true}, {48, 48, false}, {1, 0, false}};
    for (const CopyCase& c : cases) {
        const std::string source(c.length, 'q');
        char dest[300];
        // The filler shows which bytes the copy touched.
        std::fill(std::begin(dest), std::end(dest), '#');
        EXPECT_EQ(crt::copy_text(dest, c.capacity, source.c_str()), c.copied) << c.length;
        if (c.copied) {
            EXPECT_EQ(std::string(dest), source);
        } else {
            EXPECT_EQ(dest[0], '#') << "a text that does not fit is not cut";
        }
        EXPECT_EQ(dest[c.length + 1], '#') << "nothing past the zero";
        EXPECT_EQ(crt::text_length(source.c_str()), c.length);
    }
}

}  // namespace
