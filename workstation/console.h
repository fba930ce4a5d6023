// The host terminal behind the DOS console: one key without echo, and
// clearing the screen.
#ifndef NW_WORKSTATION_CONSOLE_H
#define NW_WORKSTATION_CONSOLE_H

#include <cstdint>
#include <optional>

namespace ws::console {

// One key from stdin. On a terminal it is read in raw mode, without echo and
// without waiting for Enter; a key that sends an escape sequence gives its
// first byte, and the rest of the sequence is discarded. Otherwise one byte
// of stdin. nullopt at the end of input.
std::optional<uint8_t> read_key();

// Clears the screen when stdout is a terminal; writes nothing otherwise.
void clear_screen();

}  // namespace ws::console

#endif
