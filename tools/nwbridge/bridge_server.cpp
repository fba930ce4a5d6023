#include "tools/nwbridge/bridge_server.h"

#include <utility>

#include "tools/nwbridge/link_session.h"

namespace bridge {

void keep_station_connections(nwworld::World& world, unsigned number) {
    const std::size_t removed =
        std::erase_if(world.connections, [number](const nwworld::ConnectionConfig& c) {
            return c.station_number != 0 && c.station_number != number;
        });
    // The world's keeper saves the connections of the world it last read:
    // marked as not read, it reads the whole world before its first change,
    // so that the other stations' connections stay in world.json.
    if (removed != 0) world.loaded_as.reset();
}

ServeResult serve_link(FrameLink& link, nwworld::World world, const ServeOptions& options) {
    LinkSession session(link, options);
    return session.serve(std::move(world));
}

}  // namespace bridge
