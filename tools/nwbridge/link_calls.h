// Which calls arriving over the link are served: only those the resident
// requester forwards (requester calls, and DOS calls on the server file
// handles the host handed out). Anything else is refused with a DOS error, so
// that no host file other than the world's is ever opened for the link.
#ifndef NW_TOOLS_NWBRIDGE_LINK_CALLS_H
#define NW_TOOLS_NWBRIDGE_LINK_CALLS_H

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/nwbridge/link_frame.h"

namespace bridge {

inline constexpr uint16_t kInvalidFunction = 0x0001;
inline constexpr uint16_t kInvalidHandle = 0x0006;

// The host's numbers of the server file handles it handed out and has not
// seen closed.
struct ServedHandles {
    std::bitset<0x10000> open;
};

struct Refusal {
    uint16_t error = kInvalidFunction;  // the DOS error the caller gets
    std::string what;                   // for the message on the host
};

// Nothing when `call` is one the resident forwards with these interfaces.
std::optional<Refusal> refusal(const Call& call, const ServedHandles& handles, uint8_t presents);

// Follows the handles a served call handed out or closed.
void note_served(const Call& call, const port::Registers& answer, ServedHandles& handles);

// The caller's registers with the refusal's error and carry set.
port::Registers refused_registers(const Call& call, const Refusal& refusal);

}  // namespace bridge

#endif
