/*
 * Walks zero-terminated text with 16-bit counts; the copy measures first, so a refused copy leaves
 * `dest` untouched.
 */
#include "crt/text.h"

namespace crt {

uint16_t text_length(const char* text) {
    uint16_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

void upper_case_ascii(char* text) {
    for (; *text != 0; ++text) {
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - ('a' - 'A'));
    }
}

bool copy_text(char* dest, uint16_t capacity, const char* source) {
    uint16_t n = 0;
    while (source[n] != 0) {
        if (n == 0xFFFF) return false;
        ++n;
    }
    // A text of 5 characters needs capacity 6. Past this test `n` is below 0xFFFF, so `i` cannot
    // wrap.
    if (n >= capacity) return false;
    for (uint16_t i = 0; i <= n; ++i) dest[i] = source[i];
    return true;
}

}  // namespace crt
