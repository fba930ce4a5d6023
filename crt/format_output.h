// Formatted console output, written to standard output (handle 1) with DOS
// function 40h. The DOS build writes each \n as CR LF, as DOS consoles
// expect; the host build writes it as it is.
//
// Conversions: %s text, %d signed 16-bit, %u unsigned 16-bit, %x and %X
// 16-bit hexadecimal in lower or upper case without leading zeros, %c one
// character, %% a percent sign; with l (%ld, %lu, %lx, %lX) the number is
// 32-bit. Every argument keeps its own type, so a 32-bit value printed with %d
// shows its low 16 bits, and %ld prints a signed 32-bit number whatever the
// argument's signedness. A conversion without an argument prints nothing.
#ifndef NW_CRT_FORMAT_OUTPUT_H
#define NW_CRT_FORMAT_OUTPUT_H

#include <stddef.h>
#include <stdint.h>

namespace crt {

struct FormatArgument {
    const char* text;  // the argument of %s; null for a number
    uint32_t bits;     // the number's bits, sign-extended to 32
};

inline constexpr FormatArgument format_argument(const char* text) { return {text, 0}; }
inline constexpr FormatArgument format_argument(char c) {
    return {nullptr, static_cast<uint32_t>(static_cast<int32_t>(c))};
}
inline constexpr FormatArgument format_argument(signed char v) {
    return {nullptr, static_cast<uint32_t>(static_cast<int32_t>(v))};
}
inline constexpr FormatArgument format_argument(unsigned char v) { return {nullptr, v}; }
inline constexpr FormatArgument format_argument(short v) {
    return {nullptr, static_cast<uint32_t>(static_cast<int32_t>(v))};
}
inline constexpr FormatArgument format_argument(unsigned short v) { return {nullptr, v}; }
inline constexpr FormatArgument format_argument(int v) {
    return {nullptr, static_cast<uint32_t>(v)};
}
inline constexpr FormatArgument format_argument(unsigned int v) {
    return {nullptr, static_cast<uint32_t>(v)};
}
inline constexpr FormatArgument format_argument(long v) {
    return {nullptr, static_cast<uint32_t>(v)};
}
inline constexpr FormatArgument format_argument(unsigned long v) {
    return {nullptr, static_cast<uint32_t>(v)};
}

// Formats into the console; `arguments` holds `count` entries.
void print_formatted(const char* format, const FormatArgument* arguments, uint16_t count);

template <typename... Arguments>
void print(const char* format, Arguments... arguments) {
    if constexpr (sizeof...(Arguments) == 0) {
        print_formatted(format, nullptr, 0);
    } else {
        const FormatArgument list[] = {format_argument(arguments)...};
        print_formatted(format, list, static_cast<uint16_t>(sizeof...(Arguments)));
    }
}

}  // namespace crt

#endif
