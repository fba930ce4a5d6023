/*
 * Keeps the objects in one vector, searched from front to back, and answers two requests from it:
 * looking up an object's ID and changing a queue's Q_SERVERS set. Both request functions read all
 * their fields before they test the reader once, then run their checks in a fixed order, so the
 * first failing check decides the completion code. Sets hold object IDs, not names. The pointers
 * `find` returns point into the vector, so adding or removing an object can leave them dangling.
 */
#include "fileserver/bindery.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "fileserver/completion_codes.h"

namespace fileserver {

namespace {

constexpr std::string_view kQServers = "Q_SERVERS";
constexpr std::string_view kQDirectory = "Q_DIRECTORY";  // an item property of every queue

Reply refuse(uint8_t code) { return Reply{code, {}}; }

}  // namespace

bool has_wildcard(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

bool is_valid_object_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxObjectName || has_wildcard(name)) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Unsigned, so that bytes from 0x80 up pass; as negative chars they would fall below 0x21
        // and be refused with the blanks and control codes.
        auto b = static_cast<unsigned char>(c);
        return b < 0x21 || b == 0x7F;
    });
}

uint32_t Bindery::add(const std::string& name, uint16_t type, std::optional<uint32_t> id) {
    if (!is_valid_object_name(name))
        throw std::invalid_argument("invalid bindery object name '" + name + "'");
    if (find(name, type)) throw std::invalid_argument("bindery object '" + name + "' exists twice");
    if (!id && type == kObjectUser && name == "SUPERVISOR") id = kSupervisorId;
    if (!id) {
        // Skips IDs in use and reserved ones: with 0x2B000001 taken and 0x2B000002 reserved, the
        // object gets 0x2B000003. An ID given by the caller is not checked against the
        // reservations, which is how the awaited object claims its own.
        while (find(next_id_) ||
               std::find(reserved_.begin(), reserved_.end(), next_id_) != reserved_.end())
            ++next_id_;
        id = next_id_++;
    }
    if (*id == 0 || *id == 0xFFFFFFFF)
        throw std::invalid_argument("object ID of '" + name + "' is reserved");
    if (find(*id)) throw std::invalid_argument("object ID of '" + name + "' is taken");
    objects_.push_back(BinderyObject{*id, type, name, {}});
    return *id;
}

const BinderyObject* Bindery::find(std::string_view name, uint16_t type) const {
    for (const auto& o : objects_)
        if (o.type == type && o.name == name) return &o;
    return nullptr;
}

const BinderyObject* Bindery::find(uint32_t id) const {
    for (const auto& o : objects_)
        if (o.id == id) return &o;
    return nullptr;
}

BinderyObject* Bindery::find(uint32_t id) {
    return const_cast<BinderyObject*>(std::as_const(*this).find(id));
}

Reply get_object_id(const Bindery& bindery, wire::Reader& in) {
    uint16_t type = in.be16();
    std::string_view name = in.name();
    if (!in.done()) return refuse(cc::kFailure);
    if (has_wildcard(name)) return refuse(cc::kWildcardNotAllowed);
    // `add` accepts no name longer than this, so a longer one gets its own code instead of a
    // search.
    if (name.size() > kMaxObjectName) return refuse(cc::kIllegalName);
    const BinderyObject* o = bindery.find(name, type);
    if (!o) return refuse(cc::kNoSuchObject);
    Reply r;
    wire::Writer out(r.data);
    out.be32(o->id);
    out.be16(o->type);
    out.padded(o->name, 48);
    return r;
}

Reply change_set_membership(Bindery& bindery, uint32_t caller, bool add, wire::Reader& in) {
    uint16_t type = in.be16();
    std::string_view object_name = in.name();
    std::string_view property = in.name();
    uint16_t member_type = in.be16();
    std::string_view member_name = in.name();
    if (!in.done()) return refuse(cc::kFailure);
    if (has_wildcard(object_name) || has_wildcard(property) || has_wildcard(member_name))
        return refuse(cc::kWildcardNotAllowed);

    const BinderyObject* found = bindery.find(object_name, type);
    if (!found) return refuse(cc::kNoSuchObject);
    // Lookup by name gives only a const pointer; the second lookup, by ID, gives one whose set can
    // be changed.
    BinderyObject* object = bindery.find(found->id);
    bool queue = object->type == kObjectPrintQueue;
    // Q_DIRECTORY exists on a queue but holds no members, so it is told apart from a property that
    // does not exist.
    if (queue && property == kQDirectory) return refuse(cc::kNotASet);
    if (!queue || property != kQServers) return refuse(cc::kNoSuchProperty);
    // Checked after object and property: a caller without the privilege still learns that a queue
    // is unknown.
    if (caller != kSupervisorId) return refuse(cc::kNoWritePrivilege);
    const BinderyObject* member = bindery.find(member_name, member_type);
    if (!member) return refuse(cc::kNoSuchObject);

    auto& set = object->q_servers;
    auto at = std::find(set.begin(), set.end(), member->id);
    if (add) {
        if (at != set.end()) return refuse(cc::kMemberExists);
        set.push_back(member->id);
    } else {
        if (at == set.end()) return refuse(cc::kNoSuchMember);
        set.erase(at);
    }
    return Reply{};
}

}  // namespace fileserver
