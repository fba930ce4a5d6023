// A world: the workstation's requester, its connections, the file servers
// behind them and the faults to inject, loaded from world.json in a directory
// (or built in as the demo world) and saved back after a run.
#ifndef NW_WORKSTATION_WORLD_H
#define NW_WORKSTATION_WORLD_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fileserver/file_server.h"

namespace ws {

enum class RequesterKind { Shell, Vlm, Both, BothNoProbe, None };

struct ConnectionConfig {
    std::string server;
    std::string user;
    uint16_t number = 0;     // the workstation's connection number on that server
    uint8_t in_use = 0xFF;   // the shell table's in-use byte for this slot
};

// One injected fault; see the world's documentation for the keys.
struct Fault {
    enum class Kind { Ncp, DosRead, DosWrite } kind = Kind::Ncp;
    uint8_t function = 0;                 // Ncp
    std::optional<uint8_t> subfunction;   // Ncp, function 23 only
    uint8_t completion = 0;               // Ncp
    unsigned nth = 1;                     // Ncp, DosRead: which matching call fails
    uint16_t error = 0;                   // DosRead: the DOS error code
    uint64_t after = 0;                   // DosWrite: bytes that still fit on the disk
};

struct World {
    std::filesystem::path dir;  // empty for the built-in demo world, which is not saved
    RequesterKind requester = RequesterKind::Shell;
    uint16_t country = 1;
    bool country_fails = false;   // DOS 38h sets carry
    uint16_t buffer_size = 1024;  // largest NCP 72 read the requester makes
    std::vector<ConnectionConfig> connections;
    std::vector<std::unique_ptr<fs::FileServer>> servers;
    std::vector<Fault> faults;

    fs::FileServer* server(const std::string& name) const;
};

class WorldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads DIR/world.json; throws WorldError with a message that names the file
// and what is wrong.
World load_world(const std::filesystem::path& dir);
World demo_world();
// Saves the servers' state back into DIR/world.json atomically (new file, then
// rename). Does nothing for the demo world.
void save_world(const World& world);
// The world as world.json holds it, with the servers' current state.
std::string world_json(const World& world);

// Holds the world's lock while it lives; a second program on the same world
// waits in lock_world.
class WorldLock {
public:
    explicit WorldLock(int fd) : fd_(fd) {}
    WorldLock(WorldLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    WorldLock& operator=(WorldLock&&) = delete;
    ~WorldLock();

private:
    int fd_;
};
WorldLock lock_world(const std::filesystem::path& dir);

}  // namespace ws

#endif
