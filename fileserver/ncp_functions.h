// The NCP function numbers the workstation sends and the file server
// answers, each written once for both sides of the host.
#ifndef NW_FILESERVER_NCP_FUNCTIONS_H
#define NW_FILESERVER_NCP_FUNCTIONS_H

#include <cstdint>

namespace fileserver::ncp {

// Function 23: the 2-byte length, high byte first, then the subfunction.
inline constexpr uint8_t kServices = 23;
inline constexpr uint8_t kCloseFile = 66;
inline constexpr uint8_t kReadFromFile = 72;

}  // namespace fileserver::ncp

#endif
