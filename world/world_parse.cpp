// Reads world.json and checks every value. The keys each object may hold are
// world_keys.h's; docs/man/world.json.5 describes them. Unknown keys are
// refused, so that saving never drops what was loaded.
#include "fileserver/ncp_functions.h"
#include "world/world.h"
#include "world/world_keys.h"
#include "world/world_limits.h"
#include "world/job_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>

#include "world/station.h"

namespace nwworld {

namespace {

using nlohmann::json;
namespace stdfs = std::filesystem;

// Joins a place and a key: "connections[2]" and "user" give "connections[2].user". An empty place
// gives the key alone, so top-level keys carry no leading dot.
std::string at(const std::string& where, const char* key) {
    return where.empty() ? key : where + "." + key;
}
std::string at(const std::string& where, std::size_t i) {
    return where + "[" + std::to_string(i) + "]";
}

// Where in world.json a value lies ("servers[0].name"), made into text only
// for a complaint: a long queue is read without building a name per value.
class Where {
public:
    // Implicit, so that a path or a top-level key serves where a place is asked for.
    Where(const std::string& path) : path_(path) {}
    Where(const std::string& path, const char* key) : path_(path), key_(key) {}
    Where(const char* key) : path_(kTop), key_(key) {}
    std::string text() const { return key_ ? at(path_, key_) : path_; }

private:
    // Serves as the path when only a key is given: path_ is a reference and needs a string that
    // outlives the Where.
    static inline const std::string kTop;
    // A reference, not a copy, so a Where must not outlive the string it was made from. As an
    // argument it may take a temporary, such as the result of at(), which lives until the call has
    // ended.
    const std::string& path_;
    const char* key_ = nullptr;
};

// Reading world.json: every complaint names the file and the place in it.
class Parser {
public:
    // Holds `folder` by reference, so it must outlive the Parser. The jobs of all servers and
    // queues claim their files from this one folder.
    Parser(stdfs::path file, JobFolder& folder) : file_(std::move(file)), folder_(folder) {}

    // A job's file must be its own and lie in the world's files/ folder.
    void claim_job_file(const Where& where, const std::string& name) const {
        const std::string complaint = folder_.claim(name);
        if (!complaint.empty()) fail(where, complaint);
    }
    // The folder the servers open their job files in.
    std::shared_ptr<const fileserver::JobFileFolder> job_files() const { return folder_.job_files(); }

    // The checks below rely on this never returning: they have no else branch, so if it came back,
    // number() would hand on a value out of range.
    [[noreturn]] void fail(const Where& where, const std::string& what) const {
        const std::string place = where.text();
        throw WorldError(file_.string() + ": " + (place.empty() ? "" : place + ": ") + what);
    }

    // Checks the type, then each key against the list, so a misspelt key stops the load. It says
    // nothing of absent keys: callers test those with contains() first, because operator[] on a
    // const json must not be given a missing key. The reference returned is to `j` itself.
    const json& object(const json& j, const Where& where, WorldKeys keys) const {
        if (!j.is_object()) fail(where, "expected an object");
        for (const auto& [key, value] : j.items()) {
            bool known = false;
            for (const char* k : keys) known = known || key == k;
            if (!known) fail(where, "unknown key '" + key + "'");
        }
        return j;
    }

    const json& array(const json& j, const Where& where) const {
        if (!j.is_array()) fail(where, "expected an array");
        return j;
    }

    std::string string(const json& j, const Where& where) const {
        if (!j.is_string()) fail(where, "expected a string");
        return j.get<std::string>();
    }

    // Takes a value of the unsigned type, or a signed one that is not negative, so -1 and 3.0 both
    // fail before the range is looked at. Both ends of the range are allowed. Callers narrow the
    // result with static_cast, so `high` must fit the type they cast to, or a large value would be
    // cut without a complaint.
    uint64_t number(const json& j, const Where& where, uint64_t low, uint64_t high) const {
        if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<int64_t>() >= 0))
            fail(where, "expected a whole number");
        uint64_t v = j.get<uint64_t>();
        if (v < low || v > high)
            fail(where,
                 "expected a number from " + std::to_string(low) + " to " + std::to_string(high));
        return v;
    }

    // A bindery or server name: 1 to 47 characters, upper case as the
    // programs write them (they upper-case what the user types).
    std::string name(const json& j, const Where& where) const {
        std::string text = string(j, where);
        if (text.empty() || text.size() > 47) fail(where, "expected 1 to 47 characters");
        // Only a to z are refused. Digits and punctuation pass, and the text is returned as it
        // stands in the file, never converted.
        for (char c : text)
            if (c >= 'a' && c <= 'z')
                fail(where,
                     "'" + text + "' is not upper case; the programs ask for upper-case names");
        return text;
    }

    std::string station(const json& j, const Where& where) const {
        std::string text = string(j, where);
        if (!is_station_name(text))
            fail(where,
                 "expected a station such as \"1234:5678:"
                 "boot-id\", not \"" +
                     text + "\"");
        return text;
    }

    bool boolean(const json& j, const Where& where) const {
        if (!j.is_boolean()) fail(where, "expected true or false");
        return j.get<bool>();
    }

private:
    stdfs::path file_;
    JobFolder& folder_;
};


// Reads number, point, number, then tries for one character more: "3.11" gives {3, 11}, "3.1.1"
// has a point left over and is refused, and "3" fails for want of a second number.
std::pair<uint8_t, uint8_t> parse_version(const Parser& p, const json& j,
                                          const std::string& where) {
    std::string text = p.string(j, where);
    unsigned major = 0, minor = 0;
    char dot = 0, rest = 0;
    std::istringstream in(text);
    // The stream itself would accept a sign and skip spaces, so the digit test and the search for
    // those characters refuse texts such as "+3.11" and "3. 11".
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        !(in >> major >> dot >> minor) || dot != '.' || in >> rest || major > 255 || minor > 255 ||
        text.find_first_of("+- ") != std::string::npos)
        p.fail(where, "expected a version such as \"3.11\", not \"" + text + "\"");
    return {static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
}

// How the value of each key of a fault is read into it. "ncp" names the
// call a fault of that kind matches; the others are a fault's details.
using FaultReader = void (*)(const Parser&, const json&, const std::string& where, Fault&);

// "23/135" or "72": the function and, of function 23 only, the subfunction.
void read_ncp_call(const Parser& p, const json& j, const std::string& where, Fault& f) {
    const std::string text = p.string(j, where);
    unsigned function = 0, sub = 0;
    char slash = 0, rest = 0;
    std::istringstream in(text);
    bool good = !text.empty() && std::isdigit(static_cast<unsigned char>(text[0])) &&
                static_cast<bool>(in >> function) && function <= 255;
    if (good && in >> slash) {
        good = slash == '/' && static_cast<bool>(in >> sub) && sub <= 255 && !(in >> rest);
        f.subfunction = static_cast<uint8_t>(sub);
    }
    if (!good || text.find_first_of("+- ") != std::string::npos)
        p.fail(where, "expected \"23/135\" or \"72\", not \"" + text + "\"");
    if (f.subfunction && function != fileserver::ncp::kServices)
        p.fail(where, "only function 23 has subfunctions");
    f.function = static_cast<uint8_t>(function);
}

// The program's process is killed at this request: before the server sees
// it, or after the server answered (and kept what it changed).
void read_kill(const Parser& p, const json& j, const std::string& where, Fault& f) {
    const std::string when = p.string(j, where);
    if (when != "before" && when != "after")
        p.fail(where, "expected \"before\" or \"after\", not \"" + when + "\"");
    f.kill = when == "before" ? Fault::Kill::Before : Fault::Kill::After;
}

void read_completion(const Parser& p, const json& j, const std::string& where, Fault& f) {
    f.completion = static_cast<uint8_t>(p.number(j, where, 0, 255));
}

void read_nth(const Parser& p, const json& j, const std::string& where, Fault& f) {
    f.nth = static_cast<unsigned>(p.number(j, where, 1, 0xFFFFFFFF));
}

void read_error(const Parser& p, const json& j, const std::string& where, Fault& f) {
    f.error = static_cast<uint16_t>(p.number(j, where, 0, 0xFFFF));
}

void read_after(const Parser& p, const json& j, const std::string& where, Fault& f) {
    f.after = p.number(j, where, 0, std::numeric_limits<int64_t>::max());
}

void read_errno(const Parser& p, const json& j, const std::string& where, Fault& f) {
    f.host_error = static_cast<int>(p.number(j, where, 1, 4095));
}

struct FaultField {
    const char* key;
    const char* missing;  // the complaint when a form's key is absent; nullptr: it may be
    FaultReader read;
};
constexpr FaultField kFaultFields[] = {
    {"ncp", nullptr, read_ncp_call},
    {"completion", "missing key 'completion' (or 'kill')", read_completion},
    {"kill", nullptr, read_kill},
    {"nth", nullptr, read_nth},
    {"error", "missing key 'error'", read_error},
    {"after", "missing key 'after'", read_after},
    {"errno", "missing key 'errno'", read_errno},
};

constexpr const FaultField* fault_field(std::string_view key) {
    for (const FaultField& field : kFaultFields)
        if (key == field.key) return &field;
    return nullptr;
}

// The keys of a form read after its name.
constexpr WorldKeys fault_fields_of(const FaultForm& form) {
    return form.keys.subspan(form.name ? 1 : 0);
}

constexpr bool every_fault_key_is_read() {
    for (const FaultForm& form : kFaultForms)
        for (const char* key : fault_fields_of(form))
            if (!fault_field(key)) return false;
    return true;
}
static_assert(every_fault_key_is_read(), "a key of a fault form has no reader in kFaultFields");

// The key that names the fault's kind, or nullptr when `j` holds none.
const char* fault_kind(const json& j) {
    if (!j.is_object()) return nullptr;
    for (const FaultForm& form : kFaultForms)
        if (j.contains(form.keys[0])) return form.keys[0];
    return nullptr;
}

// The form of `kind` that `j`'s keys name: the one whose marker `j` holds,
// else the only one without a marker; nullptr when only the value can tell.
const FaultForm* form_by_keys(const json& j, const std::string& kind) {
    const FaultForm* unmarked = nullptr;
    int unmarked_forms = 0;
    for (const FaultForm& form : kFaultForms) {
        if (kind != form.keys[0]) continue;
        if (form.marker && j.contains(form.marker)) return &form;
        if (!form.marker) unmarked = &form, ++unmarked_forms;
    }
    return unmarked_forms == 1 ? unmarked : nullptr;
}

// The form of `kind` that the kind's value names; refused when none does.
const FaultForm& form_by_name(const Parser& p, const json& j, const std::string& where,
                              const std::string& kind) {
    const std::string name = p.string(j[kind], at(where, kind.c_str()));
    std::vector<const char*> names;
    for (const FaultForm& form : kFaultForms) {
        if (!form.name || kind != form.keys[0]) continue;
        if (name == form.name) return form;
        names.push_back(form.name);
    }
    std::string expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) expected += i + 1 == names.size() ? " or " : ", ";
        expected.append(1, '"').append(names[i]).append(1, '"');
    }
    p.fail(at(where, kind.c_str()), "expected " + expected + ", not \"" + name + "\"");
}

// A form's keys are checked as soon as the form is known: before the kind's
// value where the keys tell the form, after it where the value does.
Fault parse_fault(const Parser& p, const json& j, const std::string& where) {
    const char* kind = fault_kind(j);
    if (!kind) p.fail(where, "expected an \"ncp\", a \"dos\", a \"host\" or a \"save\" fault");
    const FaultForm* form = form_by_keys(j, kind);
    if (form) p.object(j, where, form->keys);
    if (!form || form->name) {
        const FaultForm& named = form_by_name(p, j, where, kind);
        if (!form) p.object(j, where, named.keys);
        form = &named;
    }
    Fault f;
    f.kind = form->kind;
    for (const char* key : fault_fields_of(*form)) {
        const FaultField& field = *fault_field(key);
        if (j.contains(key))
            field.read(p, j[key], at(where, key), f);
        else if (field.missing)
            p.fail(where, field.missing);
    }
    return f;
}

// Runs a server builder, turning its complaint into one about world.json.
template <typename F>
void build(const Parser& p, const std::string& where, F&& f) {
    // Only std::invalid_argument gains a place in world.json; any other exception passes through
    // as it is. A builder has to refuse with that type for the user to learn which entry was at
    // fault.
    try {
        f();
    } catch (const std::invalid_argument& e) {
        p.fail(where, e.what());
    }
}

// A job's in_service: the station that has it, and its file's handle.
struct InService {
    fileserver::Attachment station;
    std::optional<uint32_t> handle;
};
InService parse_in_service(const Parser& p, const json& j, const std::string& w) {
    const json& s = p.object(j, w, kInServiceKeys);
    if (!s.contains("connection")) p.fail(w, "missing key 'connection'");
    InService service;
    service.station.connection =
        static_cast<uint16_t>(p.number(s["connection"], Where(w, "connection"), 1, 0xFFFF));
    if (s.contains("station")) service.station.station = p.station(s["station"], Where(w, "station"));
    if (s.contains("handle"))
        service.handle = static_cast<uint32_t>(p.number(s["handle"], Where(w, "handle"), 0, 0xFFFFFFFF));
    return service;
}

// One item of a queue's attached: a connection number, or an object.
fileserver::Attachment parse_attached(const Parser& p, const json& item, const std::string& wk) {
    fileserver::Attachment a;
    if (item.is_object()) {
        p.object(item, wk, kAttachedKeys);
        if (!item.contains("connection")) p.fail(wk, "missing key 'connection'");
        a.connection = static_cast<uint16_t>(p.number(item["connection"], at(wk, "connection"), 1, 0xFFFF));
        if (item.contains("station")) a.station = p.station(item["station"], at(wk, "station"));
    } else {
        a.connection = static_cast<uint16_t>(p.number(item, wk, 1, 0xFFFF));
    }
    return a;
}

void parse_job(const Parser& p, const json& j, const std::string& where, const stdfs::path& dir,
               fileserver::FileServer& server, const std::string& queue) {
    p.object(j, where, kJobKeys);
    for (const char* key : {"number", "file", "client"})
        if (!j.contains(key)) p.fail(where, std::string("missing key '") + key + "'");
    fileserver::JobSpec job;
    job.number = static_cast<uint32_t>(p.number(j["number"], Where(where, "number"), 1, 0xFFFFFFFF));
    std::string file = p.string(j["file"], Where(where, "file"));
    if (file.empty()) p.fail(Where(where, "file"), "empty file name");
    job.file = dir / file;
    p.claim_job_file(Where(where, "file"), file);
    if (j.contains("type"))
        job.type = static_cast<uint16_t>(p.number(j["type"], Where(where, "type"), 0, 0xFFFF));
    if (j.contains("description"))
        job.description = p.string(j["description"], Where(where, "description"));
    job.client = p.name(j["client"], Where(where, "client"));
    if (j.contains("hold")) job.hold = p.boolean(j["hold"], Where(where, "hold"));
    build(p, where, [&] { server.add_job(queue, job); });
    if (j.contains("in_service")) {
        const std::string w = at(where, "in_service");
        const InService service = parse_in_service(p, j["in_service"], w);
        build(p, w, [&] { server.restore_service(queue, job.number, service.station, service.handle); });
    }
}

// The IDs world.json gives a server's users, each checked; that each names
// a user is checked once the users are read.
std::map<std::string, uint32_t> parse_user_ids(const Parser& p, const json& j,
                                               const std::string& where) {
    std::map<std::string, uint32_t> ids;
    if (!j.contains("user_ids")) return ids;
    const std::string w = at(where, "user_ids");
    if (!j["user_ids"].is_object()) p.fail(w, "expected an object");
    for (const auto& [user, id] : j["user_ids"].items())
        ids[user] = static_cast<uint32_t>(p.number(id, w + "." + user, 1, 0xFFFFFFFE));
    return ids;
}

// Saved queue IDs stay theirs: a user added by hand gets an ID of its own.
// Only a whole number is held back; reading the queue refuses one out of range.
void reserve_queue_ids(const json& j, fileserver::FileServer& server) {
    if (!j.contains("queues") || !j["queues"].is_array()) return;
    for (const auto& q : j["queues"])
        if (q.is_object() && q.contains("id") && q["id"].is_number_unsigned())
            server.reserve_id(q["id"].get<uint32_t>());
}

// Adds the server's users, each with its saved ID where it has one; returns
// their names.
std::vector<std::string> parse_users(const Parser& p, const json& j, const std::string& where,
                                     const std::map<std::string, uint32_t>& ids,
                                     fileserver::FileServer& server) {
    std::vector<std::string> users;
    if (!j.contains("users")) return users;
    const std::string w = at(where, "users");
    const json& list = p.array(j["users"], w);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string user = p.name(list[i], at(w, i));
        const auto id = ids.find(user);
        build(p, at(w, i),
              [&] { id == ids.end() ? server.add_user(user) : server.add_user(user, id->second); });
        users.push_back(user);
    }
    return users;
}

void refuse_ids_of_no_user(const Parser& p, const std::string& where,
                           const std::map<std::string, uint32_t>& ids,
                           const std::vector<std::string>& users) {
    for (const auto& [user, id] : ids)
        if (std::find(users.begin(), users.end(), user) == users.end())
            p.fail(at(where, "user_ids"), "'" + user + "' is not in users");
}

// A queue's Q_SERVERS members.
std::vector<std::string> parse_queue_servers(const Parser& p, const json& q,
                                             const std::string& where) {
    std::vector<std::string> members;
    if (!q.contains("servers")) return members;
    const json& list = p.array(q["servers"], at(where, "servers"));
    for (std::size_t k = 0; k < list.size(); ++k)
        members.push_back(p.name(list[k], at(at(where, "servers"), k)));
    return members;
}

void parse_attachments(const Parser& p, const json& q, const std::string& where,
                       fileserver::FileServer& server, const std::string& queue) {
    if (!q.contains("attached")) return;
    const json& list = p.array(q["attached"], at(where, "attached"));
    for (std::size_t k = 0; k < list.size(); ++k) {
        const std::string wk = at(at(where, "attached"), k);
        const fileserver::Attachment a = parse_attached(p, list[k], wk);
        build(p, wk, [&] { server.attach(queue, a); });
    }
}

void parse_queue(const Parser& p, const json& j, const std::string& where, const stdfs::path& dir,
                 fileserver::FileServer& server) {
    const json& q = p.object(j, where, kQueueKeys);
    if (!q.contains("name")) p.fail(where, "missing key 'name'");
    const std::string queue = p.name(q["name"], at(where, "name"));
    uint32_t id = 0;
    if (q.contains("id"))
        id = static_cast<uint32_t>(p.number(q["id"], at(where, "id"), 1, 0xFFFFFFFE));
    const std::vector<std::string> members = parse_queue_servers(p, q, where);
    build(p, where, [&] { server.add_queue(queue, members, id); });
    parse_attachments(p, q, where, server, queue);
    if (!q.contains("jobs")) return;
    const json& jobs = p.array(q["jobs"], at(where, "jobs"));
    for (std::size_t k = 0; k < jobs.size(); ++k)
        parse_job(p, jobs[k], at(at(where, "jobs"), k), dir, server, queue);
}

// A server: its name and version, its users with their IDs, then its queues.
std::unique_ptr<fileserver::FileServer> parse_server(const Parser& p, const json& j,
                                                     const std::string& where,
                                                     const stdfs::path& dir) {
    p.object(j, where, kServerKeys);
    for (const char* key : {"name", "version"})
        if (!j.contains(key)) p.fail(where, std::string("missing key '") + key + "'");
    const std::string name = p.name(j["name"], at(where, "name"));
    const auto [major, minor] = parse_version(p, j["version"], at(where, "version"));
    auto server = std::make_unique<fileserver::FileServer>(name, major, minor);
    server->set_job_folder(p.job_files());

    const std::map<std::string, uint32_t> ids = parse_user_ids(p, j, where);
    reserve_queue_ids(j, *server);
    refuse_ids_of_no_user(p, where, ids, parse_users(p, j, where, ids, *server));

    if (!j.contains("queues")) return server;
    const std::string wq = at(where, "queues");
    const json& queues = p.array(j["queues"], wq);
    for (std::size_t i = 0; i < queues.size(); ++i)
        parse_queue(p, queues[i], at(wq, i), dir, *server);
    return server;
}

// Reads one connection and logs its user in on the server it names, so `world` must already hold
// the servers. The caller appends the result to world.connections afterwards, so the search for
// duplicates below cannot meet the connection itself.
ConnectionConfig parse_connection(const Parser& p, const json& j, const std::string& where,
                                  World& world) {
    p.object(j, where, kConnectionKeys);
    for (const char* key : {"server", "user", "number"})
        if (!j.contains(key)) p.fail(where, std::string("missing key '") + key + "'");
    ConnectionConfig c;
    c.server = p.name(j["server"], at(where, "server"));
    c.user = p.name(j["user"], at(where, "user"));
    c.number = static_cast<uint16_t>(p.number(j["number"], at(where, "number"), 1, 0xFFFF));
    if (j.contains("in_use"))
        c.in_use = static_cast<uint8_t>(p.number(j["in_use"], at(where, "in_use"), 0, 255));
    if (j.contains("station_number"))
        c.station_number = static_cast<uint8_t>(
            p.number(j["station_number"], at(where, "station_number"), 1, 255));
    // A login time in the file must have all its numbers, each checked only to fit a byte. Without
    // the key the default is used whole.
    fileserver::LoginTime time = fileserver::kDefaultLoginTime;
    if (j.contains("login_time")) {
        std::string w = at(where, "login_time");
        const json& t = p.array(j["login_time"], w);
        if (t.size() != time.size()) p.fail(w, "expected 7 numbers");
        for (std::size_t i = 0; i < time.size(); ++i)
            time[i] = static_cast<uint8_t>(p.number(t[i], at(w, i), 0, 255));
    }
    fileserver::FileServer* server = world.server(c.server);
    if (!server) p.fail(at(where, "server"), "no server '" + c.server + "' in servers");
    // Only the pair of server and number has to be unique: connection 1 may be listed on two
    // servers, but not twice on one.
    for (const auto& other : world.connections)
        if (other.server == c.server && other.number == c.number)
            p.fail(at(where, "number"), "connection " + std::to_string(c.number) + " on " +
                                            c.server + " is listed twice");
    build(p, where, [&] { server->login(c.number, c.user, time); });
    return c;
}

// The library's text of a complaint without its tag ("[json.exception...] ").
std::string untagged(const std::exception& e) {
    // A text that begins "[json.exception.parse_error.101] " loses everything up to and including
    // that "] ". A text that begins otherwise stays whole.
    std::string text = e.what();
    if (text.rfind("[json.exception.", 0) == 0) {
        const std::size_t end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    // The text may quote the bytes last read; keep the message one line of text.
    std::string shown;
    // Goes byte by byte: printable ASCII is kept and any other byte becomes its hex code, so a
    // newline turns into \x0A and a two-byte UTF-8 letter into two such codes. The cast to
    // unsigned char keeps bytes above 0x7F from counting as negative.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        }
    }
    return shown;
}

// Notes each key of the text and nothing else, to tell which key's value the
// parser could not take. Only for a complaint: the world is parsed without it.
struct KeyTracker : nlohmann::json_sax<json> {
    // The key met last at any depth: a key inside a nested object replaces its parent's. It stays
    // empty until a first key is read.
    std::string last_key;
    // In this and the handlers below, true tells the library to go on with the text.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t& name) override {
        last_key = name;
        return true;
    }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // False stops the parse, so last_key remains the last key before the error.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

// Goes through the text a second time just to follow its keys. In {"country": 1e999} the number is
// out of range, the pass ends there, and "country" is returned. The result is empty when no key
// came before the error.
std::string key_of_error(const std::string& text) {
    KeyTracker keys;
    (void)json::sax_parse(text, &keys);
    return keys.last_key;
}

// Both handlers end in fail(), which throws, so nothing is returned after them. parse_error has to
// be caught first, since json::exception is its base and would take it too. A syntax error carries
// its position in the library's message, so only the other handler looks for a key.
json parse_text(const Parser& p, const std::string& text) {
    try {
        return json::parse(text);
    } catch (const json::parse_error& e) {
        p.fail("", "not valid JSON: " + untagged(e));
    } catch (const json::exception& e) {
        // A number too large for any type.
        const std::string key = key_of_error(text);
        p.fail(key.empty() ? "" : "value of '" + key + "'", "not valid JSON: " + untagged(e));
    }
}

constexpr const char* kLinkedWorldFile = ": a link, not a file of the world's own; nothing is read through it";

// world.json is read only as a regular file of the world's own (a link is
// not followed and a FIFO or device is not waited on), and only as far as a
// world can be large.
std::string read_file(const stdfs::path& file) {
    // O_NONBLOCK makes the open of a FIFO return at once even without a writer, so that the type
    // check below can refuse it. O_NOFOLLOW makes a link in the last part of the path fail with
    // ELOOP.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) throw WorldError(file.string() + kLinkedWorldFile);
        throw WorldError(file.string() + ": cannot open: " + std::strerror(errno));
    }
    struct stat st {};
    // Asks the open descriptor and not the path, so the file checked is the one read below even if
    // its name is given to another meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw WorldError(file.string() + ": not a regular file");
    }
    std::string text;
    // Nothing closes `fd` by itself, so whatever is thrown in here, a failed resize() included,
    // goes through the handler that closes it and then travels on unchanged.
    try {
        // Comes before resize(), so an oversized file is refused without memory being taken for
        // it.
        refuse_oversized_world(file, static_cast<uint64_t>(st.st_size), false);
        text.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        // The size from fstat() is only a first guess; reading goes on until read() returns 0. A
        // full buffer is enlarged first, so read() is never asked for 0 bytes and its 0 means the
        // end of the file. At the limit of 16777216 bytes the buffer becomes 16777217, and a byte
        // arriving there makes refuse_oversized_world() throw.
        for (;;) {
            // One byte past the limit tells a file that grew while it was read.
            if (got == text.size()) text.resize(std::min(text.size() + 4096, kMaxWorldFileBytes + 1));
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw WorldError(file.string() + ": cannot read: " + std::strerror(errno));
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
            refuse_oversized_world(file, got, true);
        }
        // Cuts off the room that was not filled, which would otherwise reach the parser as zero
        // bytes.
        text.resize(got);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    // Stands after the close, so its exception leaves no descriptor open, and before the text is
    // handed to the parser.
    refuse_overnested_world(file, text);
    return text;
}

// What a stations.json holds for the servers of a world: each attachment
// and each job in service, with the server it is on (nothing is applied
// until the whole text is read).
struct StationsState {
    struct Attached {
        fileserver::FileServer* server;
        std::string queue;
        fileserver::Attachment station;
    };
    struct Served {
        fileserver::FileServer* server;
        std::string queue;
        uint32_t number;
        InService service;
    };
    std::vector<Attached> attached;
    std::vector<Served> served;
};

void read_queue_stations(const Parser& p, const json& qj, const std::string& wq,
                         fileserver::FileServer* server, StationsState& state) {
    p.object(qj, wq, kStationsQueueKeys);
    if (!qj.contains("name")) p.fail(wq, "missing key 'name'");
    const std::string queue = p.name(qj["name"], at(wq, "name"));
    if (qj.contains("attached")) {
        const json& list = p.array(qj["attached"], at(wq, "attached"));
        for (std::size_t a = 0; a < list.size(); ++a)
            state.attached.push_back({server, queue, parse_attached(p, list[a], at(at(wq, "attached"), a))});
    }
    if (!qj.contains("jobs")) return;
    const json& jobs = p.array(qj["jobs"], at(wq, "jobs"));
    for (std::size_t n = 0; n < jobs.size(); ++n) {
        const std::string wj = at(at(wq, "jobs"), n);
        const json& jj = p.object(jobs[n], wj, kStationsJobKeys);
        for (const char* key : {"number", "in_service"})
            if (!jj.contains(key)) p.fail(wj, std::string("missing key '") + key + "'");
        const auto number =
            static_cast<uint32_t>(p.number(jj["number"], Where(wj, "number"), 1, 0xFFFFFFFF));
        state.served.push_back({server, queue, number, parse_in_service(p, jj["in_service"], at(wj, "in_service"))});
    }
}

// Reads stations.json's text for the servers of `world`; what names a
// server that is not there is left out. Throws WorldError for a text of
// another form.
StationsState read_stations(const Parser& p, json root, const World& world) {
    StationsState state;
    p.object(root, "", kStationsTopKeys);
    if (!root.contains("servers")) return state;
    const json& servers = p.array(root["servers"], "servers");
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const std::string ws = at("servers", i);
        const json& sj = p.object(servers[i], ws, kStationsServerKeys);
        if (!sj.contains("name")) p.fail(ws, "missing key 'name'");
        fileserver::FileServer* server = world.server(p.name(sj["name"], at(ws, "name")));
        if (!server || !sj.contains("queues")) continue;
        const json& queues = p.array(sj["queues"], at(ws, "queues"));
        for (std::size_t k = 0; k < queues.size(); ++k)
            read_queue_stations(p, queues[k], at(at(ws, "queues"), k), server, state);
    }
    return state;
}

void apply_stations(const StationsState& state) {
    for (const auto& a : state.attached) {
        try {
            a.server->attach(a.queue, a.station);
        } catch (const std::invalid_argument&) {
            // the queue is gone
        }
    }
    for (const auto& s : state.served) {
        try {
            s.server->restore_service(s.queue, s.number, s.service.station, s.service.handle);
        } catch (const std::invalid_argument&) {
            // the job is gone, in service by world.json, or its file cannot be opened
        }
    }
}

// stations.json over the world read from world.json: each station still
// attached and each job still in service, where the server, the queue and
// the job are there (a finish is kept in world.json before stations.json
// follows it) and the job is not in service by world.json already. The
// servers write it whole, so that no process's death can leave another
// text; a text that is no JSON, or JSON of another form, is what a power
// cut can leave of a file never synced (overwritten in place as the spare
// it was), after which every station is gone: it stands for no stations.
void overlay_stations(World& world, const stdfs::path& dir, JobFolder& folder) {
    const stdfs::path file = dir / kStationsFile;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
        world.on_disk.stations = no_stations_json();
        return;
    }
    world.on_disk.stations = read_file(file);
    StationsState state;
    try {
        state = read_stations(Parser(file, folder), json::parse(world.on_disk.stations), world);
    } catch (const json::exception&) {
        return;
    } catch (const WorldError&) {
        return;
    }
    apply_stations(state);
}

}  // namespace

void require_world(const stdfs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) throw WorldError(dir.string() + ": no such world directory");
    if (!S_ISDIR(st.st_mode)) throw WorldError(dir.string() + ": not a world directory");
    const stdfs::path file = dir / kWorldFile;
    if (::lstat(file.c_str(), &st) != 0)
        throw WorldError(file.string() + ": " + std::strerror(errno) + "; " + dir.string() +
                         " is not a world, and nothing in it was changed");
    if (S_ISLNK(st.st_mode)) throw WorldError(file.string() + kLinkedWorldFile);
    if (!S_ISREG(st.st_mode)) throw WorldError(file.string() + ": not a regular file");
}

World load_world(const stdfs::path& dir) {
    // This folder lasts only for the call, and its claims go with it. A caller that needs them
    // afterwards passes its own folder to the other overload.
    JobFolder folder(dir);
    return load_world(dir, folder);
}

World load_world(const stdfs::path& dir, JobFolder& folder) {
    stdfs::path file = dir / kWorldFile;
    Parser p(file, folder);
    std::string text = read_file(file);
    const json root = parse_text(p, text);
    p.object(root, "", kTopKeys);
    World world;
    world.dir = dir;
    if (root.contains("requester")) {
        std::string name = p.string(root["requester"], "requester");
        bool known = false;
        for (const auto& r : kRequesters)
            if (name == r.name) world.requester = r.kind, known = true;
        if (!known) p.fail("requester", "unknown requester \"" + name + "\"");
    }
    if (root.contains("country"))
        world.country = static_cast<uint16_t>(p.number(root["country"], "country", 0, 0xFFFF));
    if (root.contains("country_fails"))
        world.country_fails = p.boolean(root["country_fails"], "country_fails");
    if (root.contains("buffer_size"))
        world.buffer_size =
            static_cast<uint16_t>(p.number(root["buffer_size"], "buffer_size", 1, 4096));
    if (root.contains("servers")) {
        const json& list = p.array(root["servers"], "servers");
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto server = parse_server(p, list[i], at("servers", i), dir);
            if (world.server(server->name()))
                p.fail(at("servers", i), "server '" + server->name() + "' is listed twice");
            world.servers.push_back(std::move(server));
        }
    }
    if (root.contains("connections")) {
        const json& list = p.array(root["connections"], "connections");
        for (std::size_t i = 0; i < list.size(); ++i)
            world.connections.push_back(parse_connection(p, list[i], at("connections", i), world));
    }
    if (root.contains("faults")) {
        const json& list = p.array(root["faults"], "faults");
        for (std::size_t i = 0; i < list.size(); ++i)
            world.faults.push_back(parse_fault(p, list[i], at("faults", i)));
    }
    world.on_disk.world = std::move(text);
    overlay_stations(world, dir, folder);
    return world;
}

}  // namespace nwworld
