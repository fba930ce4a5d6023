// A source of a flood against nwbridge's IPX tunnel: a UDP socket of its own
// on a loopback address, which registers and then sends one datagram that
// no station's link may take.
#ifndef NW_TESTS_BRIDGE_FLOOD_SOURCE_H
#define NW_TESTS_BRIDGE_FLOOD_SOURCE_H

#include <cstdint>

#include "tools/nwbridge/ipx_packet.h"

namespace nwtest {

// The datagrams a source sends after registering, by `kind` modulo this: a
// hello without the token, a call from no station, bytes that are no IPX
// packet, a packet posing as the station, a packet for the station from no
// station.
inline constexpr unsigned kFloodKinds = 5;

// From `address` (host order, in 127.0.0.0/8) to the tunnel on
// 127.0.0.1:`tunnel_port`; `station` is a station's node the source poses
// as or sends to. False when the socket could not be made.
bool flood_source(uint32_t address, unsigned kind, uint16_t tunnel_port,
                  const bridge::IpxNode& station);

}  // namespace nwtest

#endif
