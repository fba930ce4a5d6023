// The DOS error codes a failed DOS call leaves in AX with carry set: the C
// runtime reads them, the simulated workstation answers with them.
#ifndef NW_PORT_DOS_ERRORS_H
#define NW_PORT_DOS_ERRORS_H

#include <stdint.h>

namespace port {

inline constexpr uint16_t DOS_INVALID_FUNCTION = 1;
inline constexpr uint16_t DOS_FILE_NOT_FOUND = 2;
inline constexpr uint16_t DOS_PATH_NOT_FOUND = 3;
inline constexpr uint16_t DOS_TOO_MANY_OPEN_FILES = 4;
inline constexpr uint16_t DOS_ACCESS_DENIED = 5;
inline constexpr uint16_t DOS_INVALID_HANDLE = 6;
inline constexpr uint16_t DOS_INVALID_ACCESS_CODE = 12;
inline constexpr uint16_t DOS_SEEK_ERROR = 25;

}  // namespace port

#endif
