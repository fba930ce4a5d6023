// Text routines of the programs: ASCII upper-casing and bounded copies.
#ifndef NW_CRT_TEXT_H
#define NW_CRT_TEXT_H

#include <stddef.h>
#include <stdint.h>

namespace crt {

// Bytes before the terminating zero.
uint16_t text_length(const char* text);

// Turns the letters a to z into A to Z; every other byte stays as it is.
void upper_case_ascii(char* text);

// Copies `source` with its terminating zero into `dest`, which holds
// `capacity` bytes. A text that does not fit is not copied at all (false).
bool copy_text(char* dest, uint16_t capacity, const char* source);

}  // namespace crt

#endif
