// The DOS error codes the workstation answers with carry set.
#ifndef NW_WORKSTATION_DOS_ERRORS_H
#define NW_WORKSTATION_DOS_ERRORS_H

#include <cstdint>

namespace ws {

inline constexpr uint16_t kFileNotFound = 2;
inline constexpr uint16_t kPathNotFound = 3;
inline constexpr uint16_t kTooManyOpenFiles = 4;
inline constexpr uint16_t kAccessDenied = 5;
inline constexpr uint16_t kInvalidHandle = 6;
inline constexpr uint16_t kInvalidAccessCode = 12;

}  // namespace ws

#endif
