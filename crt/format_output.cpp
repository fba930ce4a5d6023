#include "crt/format_output.h"

#include "crt/dos_file.h"

namespace crt {

namespace {

constexpr uint16_t STANDARD_OUTPUT = 1;
constexpr uint16_t CHUNK = 128;
// A DOS console moves to the next line on CR LF; the host's takes LF alone.
#ifdef NW_CONSOLE_CR_LF
constexpr bool LINES_END_WITH_CR_LF = true;
#else
constexpr bool LINES_END_WITH_CR_LF = false;
#endif

// Collects output and hands it to DOS a chunk at a time; one for the
// program, so that the output routines need no pointer to it.
struct ConsoleBuffer {
    char bytes[CHUNK];
    uint16_t used;
};
ConsoleBuffer out;

void flush() {
    if (out.used != 0) dos_write(STANDARD_OUTPUT, out.bytes, out.used);
    out.used = 0;
}

__attribute__((noinline)) void put_byte(char c) {
    if (out.used == CHUNK) flush();
    out.bytes[out.used++] = c;
}

void put(char c) {
    if (LINES_END_WITH_CR_LF && c == '\n') put_byte('\r');
    put_byte(c);
}

// The digits of value in base 10 or 16, letters in upper case when asked.
void put_unsigned(uint32_t value, unsigned base, bool upper) {
    char reversed[10];
    unsigned n = 0;
    do {
        char digit = "0123456789abcdef"[value % base];
        if (upper && digit >= 'a') digit = static_cast<char>(digit - 'a' + 'A');
        reversed[n++] = digit;
        value /= base;
    } while (value != 0);
    while (n != 0) put(reversed[--n]);
}

bool is_conversion(char c) {
    for (const char* k = "scduxX"; *k != 0; ++k)
        if (*k == c) return true;
    return false;
}

}  // namespace

void print_formatted(const char* format, const FormatArgument* arguments, uint16_t count) {
    unsigned next = 0;
    for (const char* p = format; *p != 0; ++p) {
        if (*p != '%') {
            put(*p);
            continue;
        }
        const char* start = p;
        const bool wide = p[1] == 'l';
        if (wide) ++p;
        const char conversion = p[1];
        if (conversion == '%' && !wide) {
            put('%');
            ++p;
            continue;
        }
        if (!is_conversion(conversion)) {
            // Not a conversion: the text stays as it is.
            for (; start <= p; ++start) put(*start);
            continue;
        }
        ++p;
        if (next == count) continue;
        const FormatArgument& a = arguments[next++];
        uint32_t bits = wide ? a.bits : (a.bits & 0xFFFFu);
        if (conversion == 's') {
            if (a.text != nullptr) {
                for (const char* t = a.text; *t != 0; ++t) put(*t);
            }
        } else if (conversion == 'c') {
            put(static_cast<char>(a.bits & 0xFF));
        } else if (conversion == 'x' || conversion == 'X') {
            put_unsigned(bits, 16, conversion == 'X');
        } else {
            if (conversion == 'd') {
                const int32_t value = wide ? static_cast<int32_t>(bits)
                                           : static_cast<int16_t>(static_cast<uint16_t>(bits));
                bits = static_cast<uint32_t>(value);
                if (value < 0) {
                    put('-');
                    bits = 0u - bits;
                }
            }
            put_unsigned(bits, 10, false);
        }
    }
    flush();
}

}  // namespace crt
