// Ending the program with an exit status (INT 21h, 4Ch).
#ifndef NW_CRT_PROCESS_EXIT_H
#define NW_CRT_PROCESS_EXIT_H

#include <stddef.h>
#include <stdint.h>

namespace crt {

// Ends the program; DOS keeps the low 8 bits of `status`. Never returns.
[[noreturn]] void dos_exit(uint16_t status);

}  // namespace crt

#endif
