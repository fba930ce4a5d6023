// The address the host listens on for the link: loopback only.
#ifndef NW_TOOLS_NWBRIDGE_LISTEN_ADDRESS_H
#define NW_TOOLS_NWBRIDGE_LISTEN_ADDRESS_H

#include <cstdint>
#include <optional>
#include <string>

namespace bridge {

// "127.0.0.1:PORT" with PORT 0 to 65535 (0: any free port); nothing for
// anything else, so that the link is never reachable from another machine.
std::optional<uint16_t> parse_listen_address(const std::string& text);

}  // namespace bridge

#endif
