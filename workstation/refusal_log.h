// Opt-in diagnostics: with NWLOG set to anything but "" or "0", every request
// that a file server refuses prints one line on stderr, naming the request
// and the completion code. The program's own output does not change.
#ifndef NW_WORKSTATION_REFUSAL_LOG_H
#define NW_WORKSTATION_REFUSAL_LOG_H

#include <cstdint>
#include <span>
#include <string>

namespace ws {

// "23/124 service queue job" for a request; `request` is what follows the function byte.
std::string request_name(uint8_t function, std::span<const uint8_t> request);
// "no queue job" for 0xD5; "unknown" for a code without a name.
const char* completion_name(uint8_t completion);

// The line for one refused request, without the program's name.
std::string refusal_line(uint8_t function, std::span<const uint8_t> request, uint8_t completion);

// Prints refusal_line under the program's name when NWLOG asks for it.
void log_refusal(uint8_t function, std::span<const uint8_t> request, uint8_t completion);

}  // namespace ws

#endif
