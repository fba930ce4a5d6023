// The arguments of a DOS program from its command tail: the length byte and
// the text that DOS leaves at offset 80h of the program segment prefix.
#ifndef NW_CRT_COMMAND_TAIL_H
#define NW_CRT_COMMAND_TAIL_H

#include <stddef.h>
#include <stdint.h>

namespace crt {

// The tail is 128 bytes: the length byte, then room for 127 bytes of text.
inline constexpr uint16_t COMMAND_TAIL_TEXT_MAX = 127;

// Splits the tail into words separated by blanks and tabs; the text ends at
// its length or at a carriage return, whichever comes first, and never runs
// past the tail's 127 bytes of text whatever the length byte says. argv[0] is
// `program_name`; each word is copied with a terminating zero into `buffer`
// (`buffer_size` bytes) and argv[argc] is null. Words that no longer fit in
// `buffer` or in `argv` (`argv_capacity` entries, the null one included) are
// dropped. Returns argc.
int16_t split_command_tail(const uint8_t* tail, const char* program_name, char* buffer,
                           uint16_t buffer_size, char** argv, uint16_t argv_capacity);

}  // namespace crt

#endif
