// Names world.json shares between its reader and its writer: the file's own
// name and the requester kinds as the text spells them.
#ifndef NW_WORLD_WORLD_KEYS_H
#define NW_WORLD_WORLD_KEYS_H

#include "world/world.h"

namespace ws {

constexpr const char* kWorldFile = "world.json";

struct RequesterName {
    RequesterKind kind;
    const char* name;
};
constexpr RequesterName kRequesters[] = {{RequesterKind::Shell, "shell"},
                                         {RequesterKind::Vlm, "vlm"},
                                         {RequesterKind::Both, "both"},
                                         {RequesterKind::BothNoProbe, "both-noprobe"},
                                         {RequesterKind::None, "none"}};

}  // namespace ws

#endif
