// --packet-fault WHAT:N: one packet of each station's link lost or repeated.
#ifndef NW_TOOLS_NWBRIDGE_PACKET_FAULT_OPTION_H
#define NW_TOOLS_NWBRIDGE_PACKET_FAULT_OPTION_H

#include <string>

#include "tools/nwbridge/datagram_link.h"

namespace nwbridge {

// "drop-to-dos:N" and the like into `f`; false for anything else.
bool parse_packet_fault(const std::string& text, bridge::PacketFaults& f);

}  // namespace nwbridge

#endif
