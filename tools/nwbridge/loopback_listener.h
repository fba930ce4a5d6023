// The socket nwbridge listens on, on the loopback address only, and the file
// that tells a runner which port it got.
#ifndef NW_TOOLS_NWBRIDGE_LOOPBACK_LISTENER_H
#define NW_TOOLS_NWBRIDGE_LOOPBACK_LISTENER_H

#include <cstdint>
#include <string>

namespace nwbridge {

// A socket of `type` bound to 127.0.0.1:`port` (0: any free port, which
// `bound` then names); -1 on failure.
int bind_loopback(int type, uint16_t port, uint16_t& bound);

// The port, on a line of its own, into `port_file` (none: nothing to do);
// false when it cannot be written.
bool write_port_file(const std::string& port_file, uint16_t bound);

}  // namespace nwbridge

#endif
