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

// Collects output and hands it to DOS a chunk at a time.
struct ConsoleBuffer {
    char bytes[CHUNK];
    uint16_t used;
};

void flush(ConsoleBuffer& out) {
    if (out.used != 0) dos_write(STANDARD_OUTPUT, out.bytes, out.used);
    out.used = 0;
}

void put_byte(ConsoleBuffer& out, char c) {
    if (out.used == CHUNK) flush(out);
    out.bytes[out.used++] = c;
}

void put(ConsoleBuffer& out, char c) {
    if (LINES_END_WITH_CR_LF && c == '\n') put_byte(out, '\r');
    put_byte(out, c);
}

void put_unsigned(ConsoleBuffer& out, uint32_t value, uint16_t base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[10];
    uint16_t n = 0;
    do {
        reversed[n++] = digits[value % base];
        value /= base;
    } while (value != 0);
    while (n != 0) put(out, reversed[--n]);
}

void put_signed(ConsoleBuffer& out, int32_t value) {
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        put(out, '-');
        magnitude = 0u - magnitude;
    }
    put_unsigned(out, magnitude, 10, false);
}

}  // namespace

void print_formatted(const char* format, const FormatArgument* arguments, uint16_t count) {
    ConsoleBuffer out;
    out.used = 0;
    uint16_t next = 0;
    for (const char* p = format; *p != 0; ++p) {
        if (*p != '%') {
            put(out, *p);
            continue;
        }
        const char* start = p;
        bool wide = false;
        if (p[1] == 'l') {
            wide = true;
            ++p;
        }
        const char conversion = p[1];
        if (conversion == '%' && !wide) {
            put(out, '%');
            ++p;
            continue;
        }
        if (conversion != 's' && conversion != 'c' && conversion != 'd' && conversion != 'u' &&
            conversion != 'x' && conversion != 'X') {
            // Not a conversion: the text stays as it is.
            for (; start <= p; ++start) put(out, *start);
            continue;
        }
        ++p;
        if (next == count) continue;
        const FormatArgument& a = arguments[next++];
        const uint32_t bits = wide ? a.bits : (a.bits & 0xFFFFu);
        switch (conversion) {
            case 's':
                if (a.text != nullptr) {
                    for (const char* t = a.text; *t != 0; ++t) put(out, *t);
                }
                break;
            case 'c':
                put(out, static_cast<char>(a.bits & 0xFF));
                break;
            case 'd':
                put_signed(out, wide ? static_cast<int32_t>(bits)
                                     : static_cast<int16_t>(static_cast<uint16_t>(bits)));
                break;
            case 'u':
                put_unsigned(out, bits, 10, false);
                break;
            default:
                put_unsigned(out, bits, 16, conversion == 'X');
                break;
        }
    }
    flush(out);
}

}  // namespace crt
