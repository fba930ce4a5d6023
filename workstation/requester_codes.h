// The codes the simulated VLM requester answers with in AX, and the
// multiplex call that finds its entry point.
#ifndef NW_WORKSTATION_REQUESTER_CODES_H
#define NW_WORKSTATION_REQUESTER_CODES_H

#include <cstdint>

namespace ws {

inline constexpr uint16_t kVlmQuery = 0x7A20;         // INT 2Fh AX: where is the VLM entry
inline constexpr uint16_t kConnNotInUse = 0x8801;     // no connection with that handle
inline constexpr uint16_t kBadParameter = 0x8836;     // unknown call or unusable argument
inline constexpr uint16_t kServerErrorBase = 0x8900;  // + a server's completion code

}  // namespace ws

#endif
