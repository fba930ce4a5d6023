// The bindery: named, typed objects with 4-byte IDs, and the Q_SERVERS set
// property of each print queue. Answers get object ID and add/delete member.
#ifndef NW_FILESERVER_BINDERY_H
#define NW_FILESERVER_BINDERY_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fileserver/records.h"
#include "fileserver/wire.h"

namespace fileserver {

inline constexpr uint16_t kObjectUser = 1;
inline constexpr uint16_t kObjectPrintQueue = 3;
inline constexpr uint32_t kSupervisorId = 0x00000001;
inline constexpr std::size_t kMaxObjectName = 47;

struct BinderyObject {
    uint32_t id = 0;
    uint16_t type = 0;
    std::string name;
    std::vector<uint32_t> q_servers;  // print queues only: the Q_SERVERS members
};

class Bindery {
public:
    // Adds an object; SUPERVISOR (a user) gets ID 1, others the given ID or
    // the next free one. Throws std::invalid_argument for a bad or taken name
    // or ID.
    uint32_t add(const std::string& name, uint16_t type, std::optional<uint32_t> id = {});

    const BinderyObject* find(std::string_view name, uint16_t type) const;
    const BinderyObject* find(uint32_t id) const;
    BinderyObject* find(uint32_t id);
    const std::vector<BinderyObject>& objects() const { return objects_; }
    // Keeps `id` out of the IDs handed out without being asked for, so that an
    // object added later under that ID finds it free.
    void reserve(uint32_t id) { reserved_.push_back(id); }
    // For the world's tool: every object, to change, and removing one by ID.
    std::vector<BinderyObject>& objects_mutable() { return objects_; }
    void remove(uint32_t id) {
        std::erase_if(objects_, [&](const BinderyObject& o) { return o.id == id; });
    }

private:
    std::vector<BinderyObject> objects_;
    std::vector<uint32_t> reserved_;
    uint32_t next_id_ = 0x2B000001;
};

bool is_valid_object_name(std::string_view name);
bool has_wildcard(std::string_view name);

// 23/0x35: object type (2), name length (1), name.
Reply get_object_id(const Bindery& bindery, wire::Reader& in);
// 23/0x41 (add) and 23/0x42 (delete): object type, object name, property name,
// member type, member name. `caller` is the object logged in at the connection.
Reply change_set_membership(Bindery& bindery, uint32_t caller, bool add, wire::Reader& in);

}  // namespace fileserver

#endif
