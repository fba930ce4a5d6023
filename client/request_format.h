// Which of the two request formats a server speaks, by its version number
// (major x 1000 + minor x 10): 2000 to 3109 the older, every other value the newer.
#ifndef NW_CLIENT_REQUEST_FORMAT_H
#define NW_CLIENT_REQUEST_FORMAT_H

#include <stdint.h>

inline constexpr uint16_t OLDER_FORMAT_FIRST_VERSION = 2000;
inline constexpr uint16_t NEWER_FORMAT_FIRST_VERSION = 3110;

inline constexpr bool usesOlderRequestFormat(uint16_t serverVersion) {
    return serverVersion >= OLDER_FORMAT_FIRST_VERSION &&
           serverVersion < NEWER_FORMAT_FIRST_VERSION;
}

#endif
