#include "crt/command_tail.h"

namespace crt {

namespace {

bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }

}  // namespace

int16_t split_command_tail(const uint8_t* tail, const char* program_name, char* buffer,
                           uint16_t buffer_size, char** argv, uint16_t argv_capacity) {
    if (argv_capacity == 0) return 0;
    unsigned argc = 0;
    if (argv_capacity > 1) argv[argc++] = const_cast<char*>(program_name);

    const uint8_t* at = tail + 1;
    const uint8_t* const end =
        at + (tail[0] > COMMAND_TAIL_TEXT_MAX ? COMMAND_TAIL_TEXT_MAX : tail[0]);
    char* copy = buffer;
    char* const buffer_end = buffer + buffer_size;
    for (;;) {
        while (at != end && is_blank(*at)) ++at;
        if (at == end || *at == '\r') break;
        const uint8_t* word = at;
        while (at != end && *at != '\r' && !is_blank(*at)) ++at;
        // A word is kept when argv has room for it and the null entry, and
        // the buffer for it and its terminator.
        if (argc + 1 < argv_capacity && at - word < buffer_end - copy) {
            argv[argc++] = copy;
            while (word != at) *copy++ = static_cast<char>(*word++);
            *copy++ = 0;
        }
    }
    argv[argc] = nullptr;
    return static_cast<int16_t>(argc);
}

}  // namespace crt
