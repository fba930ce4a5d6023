/*
 * Builds in-memory server worlds for tests and puts a workstation on such a world in place as the
 * process's machine. The installed pointer is borrowed from the object that owns the workstation,
 * so the destructor uninstalls it before the workstation is freed.
 */
#include "tests/support/test_world.h"

#include "host_port/machine.h"

namespace nwtest {

nwworld::World demo_like_world(nwworld::RequesterKind kind, uint8_t major, uint8_t minor) {
    nwworld::World world;
    world.requester = kind;
    auto server = std::make_unique<fileserver::FileServer>("FS1", major, minor);
    server->add_user("SUPERVISOR");
    server->add_user("ALICE");
    server->add_user("BOB");
    server->add_queue("PRINTQ_0", {"ALICE"});
    server->login(5, "ALICE");
    world.servers.push_back(std::move(server));
    // The 5 repeats the connection number logged in on the server above; change both together.
    world.connections.push_back(nwworld::ConnectionConfig{"FS1", "ALICE", 5});
    return world;
}

nwworld::World world_killing_at_service() {
    nwworld::World world = demo_like_world(nwworld::RequesterKind::Shell);
    nwworld::Fault kill;
    kill.function = 23;
    // 11h is 17 decimal, the subfunction tests elsewhere write as 23/17 or 23/11h.
    kill.subfunction = 0x11;
    kill.kill = nwworld::Fault::Kill::Before;
    world.faults.push_back(kill);
    return world;
}

InstalledWorkstation::InstalledWorkstation(nwworld::World world, ws::WorkstationOptions options)
    : ws_(std::make_unique<ws::Workstation>(std::move(world), port::host::memory(),
                                            std::move(options))) {
    // Set before installation, so that an exit call is recorded from the first one on.
    ws_->on_exit = [this](int status) { exit_status = status; };
    port::host::install(ws_.get());
}

InstalledWorkstation::~InstalledWorkstation() { port::host::install(nullptr); }

ws::Workstation& InstalledWorkstation::ws() { return *ws_; }

}  // namespace nwtest
