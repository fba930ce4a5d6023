// nwbridge serve --ipx: DOSBox's IPX network served as its tunnelling
// server, every station that connects, until SIGTERM or SIGINT.
#ifndef NW_TOOLS_NWBRIDGE_SERVE_IPX_H
#define NW_TOOLS_NWBRIDGE_SERVE_IPX_H

#include <cstdint>
#include <string>

#include "tools/nwbridge/serve_settings.h"

namespace nwbridge {

// Listens on 127.0.0.1:`port` (UDP), serves each station whose hello proves
// `token` with the world of set.dir, and reports them: nwbridge's exit status.
int serve_ipx(const ServeSettings& set, const std::string& token, uint16_t port);

}  // namespace nwbridge

#endif
