// The world of a run without NWSTATION: one server, one queue, one job.
#include "world/world.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nwworld {

namespace {

// The array also holds a closing NUL, which is left out when the job's contents are made from it.
constexpr const char kDemoJobText[] =
    "This is the demo print job of queue PRINTQ_0 on FS1.\r\n"
    "It has two lines.\r\n";

}  // namespace

// Several values must agree: the queue and job share a name, and the connection repeats the
// server, user and number of the login, FS1, ALICE and 5.
World demo_world() {
    World world;
    world.requester = RequesterKind::Shell;
    world.country = 1;
    auto server = std::make_unique<fileserver::FileServer>("FS1", 3, 11);
    server->add_user("SUPERVISOR");
    server->add_user("ALICE");
    server->add_user("BOB");
    server->add_queue("PRINTQ_0", {"ALICE"});
    fileserver::JobSpec job;
    job.number = 1;
    job.file = "files/FS1-PRINTQ_0-1";
    job.type = 0;
    job.description = "demo";
    job.client = "BOB";
    job.contents = std::vector<uint8_t>(kDemoJobText, kDemoJobText + sizeof kDemoJobText - 1);
    server->add_job("PRINTQ_0", job);
    server->login(5, "ALICE");
    // Gives the server away, so its users, queue, job and login must be set up before this.
    world.servers.push_back(std::move(server));
    world.connections.push_back(ConnectionConfig{"FS1", "ALICE", 5});
    return world;
}

}  // namespace nwworld
