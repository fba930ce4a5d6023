#include "crt/command_tail.h"

namespace crt {

namespace {

bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }

}  // namespace

int16_t split_command_tail(const uint8_t* tail, const char* program_name, char* buffer,
                           uint16_t buffer_size, char** argv, uint16_t argv_capacity) {
    if (argv_capacity == 0) return 0;
    uint16_t argc = 0;
    if (argv_capacity > 1) argv[argc++] = const_cast<char*>(program_name);

    const uint16_t length = tail[0] > COMMAND_TAIL_TEXT_MAX ? COMMAND_TAIL_TEXT_MAX : tail[0];
    const uint8_t* text = tail + 1;
    uint16_t used = 0;
    uint16_t i = 0;
    while (i < length && text[i] != '\r') {
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        uint16_t end = i;
        while (end < length && text[end] != '\r' && !is_blank(text[end])) ++end;
        const uint16_t word = static_cast<uint16_t>(end - i);
        if (argc + 1u < argv_capacity && word < buffer_size - used) {
            char* copy = buffer + used;
            for (uint16_t k = 0; k < word; ++k) copy[k] = static_cast<char>(text[i + k]);
            copy[word] = 0;
            used = static_cast<uint16_t>(used + word + 1);
            argv[argc++] = copy;
        }
        i = end;
    }
    argv[argc] = nullptr;
    return static_cast<int16_t>(argc);
}

}  // namespace crt
