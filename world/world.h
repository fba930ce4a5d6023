// A world: the workstation's requester, its connections, the file servers
// behind them and the faults to inject, loaded from world.json in a directory
// (or built in as the demo world) and saved back after a run.
#ifndef NW_WORLD_WORLD_H
#define NW_WORLD_WORLD_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fileserver/file_server.h"
#include "world/world_lock.h"

namespace nwworld {

class DeferredRemovals;
class ReplacementRecorder;

enum class RequesterKind { Shell, Vlm, Both, BothNoProbe, None };

struct ConnectionConfig {
    std::string server;
    std::string user;
    uint16_t number = 0;    // the workstation's connection number on that server
    uint8_t in_use = 0xFF;  // the shell table's in-use byte for this slot
    uint8_t station_number = 0;  // the DOSBox station whose table holds it; 0: every station's
};

// One injected fault; see the world's documentation for the keys.
struct Fault {
    enum class Kind { Ncp, DosRead, DosWrite, Save, HostWrite, HostClose, HostSync } kind = Kind::Ncp;
    uint8_t function = 0;                                   // Ncp
    std::optional<uint8_t> subfunction;                     // Ncp, function 23 only
    uint8_t completion = 0;                                 // Ncp
    enum class Kill { No, Before, After } kill = Kill::No;  // Ncp: SIGKILL instead of an answer
    unsigned nth = 1;    // Ncp, DosRead, Save, HostClose, HostSync: which matching call fails
    uint16_t error = 0;  // DosRead: the DOS error code
    uint64_t after = 0;  // DosWrite: bytes that still fit on the disk; HostWrite: bytes written first
    int host_error = 0;  // HostWrite, HostClose, HostSync: the errno value the host call fails with
};

// Which version of world.json a world was read from or last written as: a
// later write by anyone changes the file's identity or the lock's generation.
struct WorldFileStamp {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtime_ns = 0, ctime_ns = 0;
    uint64_t generation = 0;
    bool operator==(const WorldFileStamp&) const = default;
};

using Servers = std::vector<std::unique_ptr<fileserver::FileServer>>;

// A world directory's two texts: world.json, what outlives the stations (the
// settings, the bindery, the queues and their jobs), replaced and synced at
// each change; and stations.json, what dies with them (the stations attached
// to queues, the jobs they have in service), replaced at each change and
// never synced: after a power cut every station is gone anyway.
struct SavedTexts {
    std::string world;
    std::string stations;
    bool operator==(const SavedTexts&) const = default;
};

struct World {
    std::filesystem::path dir;  // empty for the built-in demo world, which is not saved
    RequesterKind requester = RequesterKind::Shell;
    uint16_t country = 1;
    bool country_fails = false;   // DOS 38h sets carry
    uint16_t buffer_size = 1024;  // largest NCP 72 read the requester makes
    std::vector<ConnectionConfig> connections;
    Servers servers;
    std::vector<Fault> faults;
    std::optional<WorldFileStamp> loaded_as;  // set when read under the world's lock
    SavedTexts on_disk;  // the texts as last read or written (for a world directory)
    // Told of every file this world's saves replace (durable_file.h); only
    // tests of power cuts hand one, and it must outlive the saves.
    ReplacementRecorder* replacements = nullptr;

    fileserver::FileServer* server(const std::string& name) const;
};

class WorldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws WorldError unless DIR is a folder that holds a world.json: nothing
// is created or removed in a folder before this holds.
void require_world(const std::filesystem::path& dir);
// Reads DIR/world.json; throws WorldError with a message that names the file
// and what is wrong.
World load_world(const std::filesystem::path& dir);
// The same, claiming job files in `folder`, DIR/files opened beforehand.
class JobFolder;
World load_world(const std::filesystem::path& dir, JobFolder& folder);
World demo_world();
// Saves the servers' state back into DIR (save_texts). Does nothing for the
// demo world.
void save_world(World& world);
// The world as one JSON text in world.json's form, with the stations' state
// in it (as `nwstation show` prints it), or without.
enum class StationState { Included, Left };
std::string world_json(const World& world);
// The same with the settings of `config` and the servers of `servers`.
std::string world_json(const World& config, const Servers& servers,
                       StationState stations = StationState::Included);
// stations.json's text: the stations' state of `servers`.
std::string stations_json(const World& config, const Servers& servers);
// Both texts of a world directory for `servers` with the settings of `config`.
SavedTexts saved_texts(const World& config, const Servers& servers);
// Writes into `dir` the texts of `texts` that differ from `on_disk`, each
// atomically: world.json synced (data and folder) before stations.json,
// which is only written; `on_disk` follows what was written, and
// `replacements`, if any, is told of each file. Returns whether anything
// was. Throws WorldError (then what was written so far stays written).
bool save_texts(const std::filesystem::path& dir, const SavedTexts& texts, SavedTexts& on_disk,
                ReplacementRecorder* replacements = nullptr);
// The stations' text of a world without stations.
std::string no_stations_json();
// Whether `text` can be saved in a world: well-formed UTF-8.
bool is_world_text(const std::string& text);
// Size in bytes of a job's file; nothing when it cannot be read.
std::optional<uint64_t> job_file_size(const fileserver::JobSpec& job);
// Removes the files of the jobs finished since the last save, once the state
// without them is stored; only files below the world's files/ folder, by
// their names there, never through a link. With `later`, their blocks are
// freed when `later` ends (file_reclaim.h).
void remove_finished_files(const std::filesystem::path& dir, const Servers& servers,
                           DeferredRemovals* later = nullptr);

}  // namespace nwworld

#endif
