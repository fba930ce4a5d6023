// The byte halves of a 16-bit register (AL is low(ax), AH is high(ax)).
#ifndef NW_WORKSTATION_REGISTER_BYTES_H
#define NW_WORKSTATION_REGISTER_BYTES_H

#include <cstdint>

namespace ws {

inline uint8_t low(uint16_t w) { return static_cast<uint8_t>(w); }
inline uint8_t high(uint16_t w) { return static_cast<uint8_t>(w >> 8); }

}  // namespace ws

#endif
