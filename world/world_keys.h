// The names of world.json, in one place: the file's own name, the requester
// kinds as the text spells them, and the keys each object may hold. The
// reader refuses every other key; docs/world.schema.json and the key table of
// world.json(5) are checked against these lists by the world tests.
#ifndef NW_WORLD_WORLD_KEYS_H
#define NW_WORLD_WORLD_KEYS_H

#include <span>

#include "world/world.h"

namespace nwworld {

constexpr const char* kWorldFile = "world.json";
constexpr const char* kStationsFile = "stations.json";  // what dies with the stations

struct RequesterName {
    RequesterKind kind;
    const char* name;
};
constexpr RequesterName kRequesters[] = {{RequesterKind::Shell, "shell"},
                                         {RequesterKind::Vlm, "vlm"},
                                         {RequesterKind::Both, "both"},
                                         {RequesterKind::BothNoProbe, "both-noprobe"},
                                         {RequesterKind::None, "none"}};

// The keys of each object, in the order a saved world writes them.
inline constexpr const char* kTopKeys[] = {"requester",   "country", "country_fails", "buffer_size",
                                           "connections", "servers", "faults"};
inline constexpr const char* kConnectionKeys[] = {"server", "user", "number", "in_use",
                                                  "station_number", "login_time"};
inline constexpr const char* kServerKeys[] = {"name", "version", "users", "user_ids", "queues"};
inline constexpr const char* kQueueKeys[] = {"name", "id", "servers", "attached", "jobs"};
// An item of queues[].attached given as an object rather than a bare connection number.
inline constexpr const char* kAttachedKeys[] = {"connection", "station"};
inline constexpr const char* kJobKeys[] = {"number", "file", "type",      "description",
                                           "client", "hold", "in_service"};
inline constexpr const char* kInServiceKeys[] = {"connection", "handle", "station"};
// stations.json: the servers by name, their queues by name, and in those the
// attached stations and the jobs in service, by number.
inline constexpr const char* kStationsTopKeys[] = {"servers"};
inline constexpr const char* kStationsServerKeys[] = {"name", "queues"};
inline constexpr const char* kStationsQueueKeys[] = {"name", "attached", "jobs"};
inline constexpr const char* kStationsJobKeys[] = {"number", "in_service"};

// The keys of each form of an item of faults[] (kFaultForms below).
inline constexpr const char* kNcpCompletionFaultKeys[] = {"ncp", "completion", "nth"};
inline constexpr const char* kNcpKillFaultKeys[] = {"ncp", "kill", "nth"};
inline constexpr const char* kDosReadFaultKeys[] = {"dos", "nth", "error"};
inline constexpr const char* kDosWriteFaultKeys[] = {"dos", "after"};
inline constexpr const char* kHostWriteFaultKeys[] = {"host", "after", "errno"};
inline constexpr const char* kHostCloseFaultKeys[] = {"host", "nth", "errno"};
inline constexpr const char* kHostSyncFaultKeys[] = {"host", "nth", "errno"};
inline constexpr const char* kSaveFaultKeys[] = {"save", "nth"};

using WorldKeys = std::span<const char* const>;

// Every object of world.json by its place ("" the top level, "servers[].queues[]"
// the queues of each server), for the checks of the documents against these lists.
struct WorldObject {
    const char* place;
    WorldKeys keys;
};
inline constexpr WorldObject kWorldObjects[] = {
    {"", kTopKeys},
    {"connections[]", kConnectionKeys},
    {"servers[]", kServerKeys},
    {"servers[].queues[]", kQueueKeys},
    {"servers[].queues[].attached[]", kAttachedKeys},
    {"servers[].queues[].jobs[]", kJobKeys},
    {"servers[].queues[].jobs[].in_service", kInServiceKeys},
};

// Each form of an item of faults[]: its keys, the first naming its kind and
// the others read in their order, and what tells it from the other forms of
// its kind: the kind's value ("read") or a key the item holds ("kill").
struct FaultForm {
    WorldKeys keys;
    const char* name;    // the kind's value that names the form; nullptr: a value of its own
    const char* marker;  // a key whose presence names the form, or nullptr
    Fault::Kind kind;
};
// The kinds in the order they are looked for: an item with the keys of two
// kinds is of the first, and the other's key is refused.
inline constexpr FaultForm kFaultForms[] = {
    {kNcpKillFaultKeys, nullptr, "kill", Fault::Kind::Ncp},
    {kNcpCompletionFaultKeys, nullptr, nullptr, Fault::Kind::Ncp},
    {kSaveFaultKeys, "full", nullptr, Fault::Kind::Save},
    // A host file the program writes fails as a failing disk would: its
    // writes once `after` bytes have been written, its nth close, or the
    // nth sync that keeps a file the program changed.
    {kHostWriteFaultKeys, "write", nullptr, Fault::Kind::HostWrite},
    {kHostCloseFaultKeys, "close", nullptr, Fault::Kind::HostClose},
    {kHostSyncFaultKeys, "sync", nullptr, Fault::Kind::HostSync},
    {kDosReadFaultKeys, "read", nullptr, Fault::Kind::DosRead},
    {kDosWriteFaultKeys, "write", nullptr, Fault::Kind::DosWrite},
};

}  // namespace nwworld

#endif
