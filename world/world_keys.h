// The names of world.json, in one place: the file's own name, the requester
// kinds as the text spells them, and the keys each object may hold. The
// reader refuses every other key; docs/world.schema.json and the key table of
// world.json(5) are checked against these lists by the world tests.
#ifndef NW_WORLD_WORLD_KEYS_H
#define NW_WORLD_WORLD_KEYS_H

#include <span>

#include "world/world.h"

namespace ws {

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

// Each form of an item of faults[]: its first key names the kind.
inline constexpr const char* kNcpCompletionFaultKeys[] = {"ncp", "completion", "nth"};
inline constexpr const char* kNcpKillFaultKeys[] = {"ncp", "kill", "nth"};
inline constexpr const char* kDosReadFaultKeys[] = {"dos", "nth", "error"};
inline constexpr const char* kDosWriteFaultKeys[] = {"dos", "after"};
inline constexpr const char* kHostWriteFaultKeys[] = {"host", "after", "errno"};
inline constexpr const char* kHostCloseFaultKeys[] = {"host", "nth", "errno"};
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
inline constexpr WorldKeys kFaultForms[] = {
    kNcpCompletionFaultKeys, kNcpKillFaultKeys,   kDosReadFaultKeys, kDosWriteFaultKeys,
    kHostWriteFaultKeys,     kHostCloseFaultKeys, kSaveFaultKeys,
};

}  // namespace ws

#endif
