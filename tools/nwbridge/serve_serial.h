// nwbridge serve over a serial link: one DOS machine's link taken on a
// loopback TCP port and served until it closes.
#ifndef NW_TOOLS_NWBRIDGE_SERVE_SERIAL_H
#define NW_TOOLS_NWBRIDGE_SERVE_SERIAL_H

#include <cstdint>
#include <string>

#include "tools/nwbridge/serve_settings.h"
#include "world/world.h"

namespace nwbridge {

// Listens on 127.0.0.1:`port`, serves `world` to the first link whose hello
// proves `token`, and reports it: nwbridge's exit status.
int serve_serial(const ServeSettings& set, const std::string& token, uint16_t port,
                 nwworld::World world);

}  // namespace nwbridge

#endif
