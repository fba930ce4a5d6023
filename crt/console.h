// The text console: clearing the screen and reading one key.
#ifndef NW_CRT_CONSOLE_H
#define NW_CRT_CONSOLE_H

#include <stddef.h>
#include <stdint.h>

namespace crt {

// Clears the screen by setting the 80x25 colour text mode again (INT 10h, AH 0).
void clear_screen();

// Waits for one key and reads it without echo (INT 21h, 07h). A key that
// delivers a two-byte code gives its first byte, 0. Returns -1 when there is
// no key to read (end of input).
int16_t read_key();

}  // namespace crt

#endif
