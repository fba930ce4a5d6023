// world.json, beyond the keys every world has:
//   "country_fails": true            DOS 38h fails
//   "buffer_size": 512               largest NCP 72 read, 1 to 4096 (default 1024)
//   connections[].in_use             the shell slot's in-use byte (default 255)
//   connections[].station_number     1 to 255: only that DOSBox station's (nwbridge --ipx)
//   connections[].login_time         7 bytes: year - 1900, month, day, hour, minute, second,
//                                    day of week (default 95, 6, 15, 9, 30, 0, 4)
//   servers[].user_ids               {"ALICE": 721420289}: stable object IDs
//   queues[].id                      the queue's object ID
//   queues[].attached                stations attached as queue servers: a connection
//                                    number, or {"connection": 5, "station": "PID:START:BOOT"}
//   jobs[].hold                      never handed out for service
//   jobs[].in_service                {"connection": 5, "handle": 66304, "station": ...}: in
//                                    service by that station, its file open under that handle
//   faults[]: {"save": "full", "nth": 2}  the nth durable save of a run fails as on a full disk
// docs/man/world.json.5 describes every key.
// Unknown keys are refused, so that saving never drops what was loaded.
#include "workstation/world.h"
#include "workstation/world_limits.h"
#include "workstation/file_reclaim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <map>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_set>
#include <sstream>

#include "workstation/station.h"

namespace ws {

namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;
namespace stdfs = std::filesystem;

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

// Reading world.json: every complaint names the file and the place in it.
// Whether `file` lies in the world's files/ folder once links are resolved,
// so that a job can neither read nor, once finished, delete anything else.
// Whether the resolved path `real` lies inside `folder` (itself resolved).
bool inside(const stdfs::path& folder, const stdfs::path& real) {
    const stdfs::path rel = real.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

bool in_job_folder(const stdfs::path& dir, const stdfs::path& file) {
    std::error_code ec;
    const stdfs::path folder = stdfs::canonical(dir, ec) / "files";
    if (ec) return false;
    const stdfs::path real = stdfs::weakly_canonical(file, ec);
    if (ec) return false;
    return inside(folder, real);
}

class Parser {
public:
    explicit Parser(stdfs::path file) : file_(std::move(file)) {}

    // A job's file must be its own and lie in the world's files/ folder.
    // A job file named "files/NAME" that is a regular file and no link, in a
    // files/ folder that is no link either, is claimed with one lstat: the
    // common case, which keeps the load of a long queue fast. False for any
    // other name, left to claim_job_file.
    bool claim_plain_job_file(const std::string& where, const stdfs::path& dir,
                              const std::string& name, const stdfs::path& file) const {
        resolve_folder(dir);
        const std::string base = name.substr(std::min<std::size_t>(name.size(), 6));
        if (!folder_plain_ || name.compare(0, 6, "files/") != 0 || base.empty() || base == "." ||
            base == ".." || base.find('/') != std::string::npos)
            return false;
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        if (!job_files_.insert(folder_ + base).second)
            fail(where, "job file " + file.string() + " belongs to another job too");
        return true;
    }

    // `file` exists. Resolved with realpath(3).
    void claim_job_file(const std::string& where, const stdfs::path& dir,
                        const stdfs::path& file) const {
        resolve_folder(dir);
        char* resolved = ::realpath(file.c_str(), nullptr);
        const std::string real = resolved ? resolved : "";
        std::free(resolved);
        if (real.size() <= folder_.size() || real.compare(0, folder_.size(), folder_) != 0)
            fail(where, "job file " + file.string() + " is not inside " + (dir / "files").string());
        if (!job_files_.insert(real).second)
            fail(where, "job file " + file.string() + " belongs to another job too");
    }

    [[noreturn]] void fail(const std::string& where, const std::string& what) const {
        throw WorldError(file_.string() + ": " + (where.empty() ? "" : where + ": ") + what);
    }

    const json& object(const json& j, const std::string& where,
                       std::initializer_list<const char*> keys) const {
        if (!j.is_object()) fail(where, "expected an object");
        for (const auto& [key, value] : j.items()) {
            bool known = false;
            for (const char* k : keys) known = known || key == k;
            if (!known) fail(where, "unknown key '" + key + "'");
        }
        return j;
    }

    const json& array(const json& j, const std::string& where) const {
        if (!j.is_array()) fail(where, "expected an array");
        return j;
    }

    std::string string(const json& j, const std::string& where) const {
        if (!j.is_string()) fail(where, "expected a string");
        return j.get<std::string>();
    }

    uint64_t number(const json& j, const std::string& where, uint64_t low, uint64_t high) const {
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
    std::string name(const json& j, const std::string& where) const {
        std::string text = string(j, where);
        if (text.empty() || text.size() > 47) fail(where, "expected 1 to 47 characters");
        for (char c : text)
            if (c >= 'a' && c <= 'z')
                fail(where,
                     "'" + text + "' is not upper case; the programs ask for upper-case names");
        return text;
    }

    std::string station(const json& j, const std::string& where) const {
        std::string text = string(j, where);
        if (!is_station_name(text))
            fail(where,
                 "expected a station such as \"1234:5678:"
                 "boot-id\", not \"" +
                     text + "\"");
        return text;
    }

    bool boolean(const json& j, const std::string& where) const {
        if (!j.is_boolean()) fail(where, "expected true or false");
        return j.get<bool>();
    }

private:
    stdfs::path file_;
    mutable std::unordered_set<std::string> job_files_;  // the job files claimed so far, resolved
    mutable std::string folder_;         // the world's files/ folder, resolved, with a final '/'
    mutable bool folder_plain_ = false;  // files/ is a folder of its own, not a link

    void resolve_folder(const stdfs::path& dir) const {
        if (!folder_.empty()) return;
        std::error_code ec;
        const stdfs::path real_dir = stdfs::canonical(dir, ec);
        if (ec) {
            folder_ = "/nowhere/";
            return;
        }
        folder_ = (real_dir / "files").string() + "/";
        struct stat st {};
        folder_plain_ = ::lstat((dir / "files").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
};

std::string at(const std::string& where, const char* key) {
    return where.empty() ? key : where + "." + key;
}
std::string at(const std::string& where, std::size_t i) {
    return where + "[" + std::to_string(i) + "]";
}

std::pair<uint8_t, uint8_t> parse_version(const Parser& p, const json& j,
                                          const std::string& where) {
    std::string text = p.string(j, where);
    unsigned major = 0, minor = 0;
    char dot = 0, rest = 0;
    std::istringstream in(text);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        !(in >> major >> dot >> minor) || dot != '.' || in >> rest || major > 255 || minor > 255 ||
        text.find_first_of("+- ") != std::string::npos)
        p.fail(where, "expected a version such as \"3.11\", not \"" + text + "\"");
    return {static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
}

Fault parse_fault(const Parser& p, const json& j, const std::string& where) {
    Fault f;
    if (j.is_object() && j.contains("ncp")) {
        p.object(j, where, {"ncp", j.contains("kill") ? "kill" : "completion", "nth"});
        std::string text = p.string(j["ncp"], at(where, "ncp"));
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
            p.fail(at(where, "ncp"), "expected \"23/135\" or \"72\", not \"" + text + "\"");
        if (f.subfunction && function != 23)
            p.fail(at(where, "ncp"), "only function 23 has subfunctions");
        f.kind = Fault::Kind::Ncp;
        f.function = static_cast<uint8_t>(function);
        if (j.contains("kill")) {
            // The program's process is killed at this request: before the server sees
            // it, or after the server answered (and kept what it changed).
            std::string when = p.string(j["kill"], at(where, "kill"));
            if (when != "before" && when != "after")
                p.fail(at(where, "kill"), "expected \"before\" or \"after\", not \"" + when + "\"");
            f.kill = when == "before" ? Fault::Kill::Before : Fault::Kill::After;
        } else {
            if (!j.contains("completion")) p.fail(where, "missing key 'completion' (or 'kill')");
            f.completion =
                static_cast<uint8_t>(p.number(j["completion"], at(where, "completion"), 0, 255));
        }
        if (j.contains("nth"))
            f.nth = static_cast<unsigned>(p.number(j["nth"], at(where, "nth"), 1, 0xFFFFFFFF));
        return f;
    }
    if (j.is_object() && j.contains("save")) {
        p.object(j, where, {"save", "nth"});
        std::string what = p.string(j["save"], at(where, "save"));
        if (what != "full") p.fail(at(where, "save"), "expected \"full\", not \"" + what + "\"");
        f.kind = Fault::Kind::Save;
        if (j.contains("nth"))
            f.nth = static_cast<unsigned>(p.number(j["nth"], at(where, "nth"), 1, 0xFFFFFFFF));
        return f;
    }
    if (!j.is_object() || !j.contains("dos"))
        p.fail(where, "expected an \"ncp\", a \"dos\" or a \"save\" fault");
    std::string dos = p.string(j["dos"], at(where, "dos"));
    if (dos == "read") {
        p.object(j, where, {"dos", "nth", "error"});
        f.kind = Fault::Kind::DosRead;
        if (j.contains("nth"))
            f.nth = static_cast<unsigned>(p.number(j["nth"], at(where, "nth"), 1, 0xFFFFFFFF));
        if (!j.contains("error")) p.fail(where, "missing key 'error'");
        f.error = static_cast<uint16_t>(p.number(j["error"], at(where, "error"), 0, 0xFFFF));
    } else if (dos == "write") {
        p.object(j, where, {"dos", "after"});
        f.kind = Fault::Kind::DosWrite;
        if (!j.contains("after")) p.fail(where, "missing key 'after'");
        f.after = p.number(j["after"], at(where, "after"), 0, std::numeric_limits<int64_t>::max());
    } else {
        p.fail(at(where, "dos"), "expected \"read\" or \"write\", not \"" + dos + "\"");
    }
    return f;
}

// Runs a server builder, turning its complaint into one about world.json.
template <typename F>
void build(const Parser& p, const std::string& where, F&& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        p.fail(where, e.what());
    }
}

void parse_job(const Parser& p, const json& j, const std::string& where, const stdfs::path& dir,
               fileserver::FileServer& server, const std::string& queue) {
    p.object(j, where, {"number", "file", "type", "description", "client", "hold", "in_service"});
    for (const char* key : {"number", "file", "client"})
        if (!j.contains(key)) p.fail(where, std::string("missing key '") + key + "'");
    fileserver::JobSpec job;
    job.number = static_cast<uint32_t>(p.number(j["number"], at(where, "number"), 1, 0xFFFFFFFF));
    std::string file = p.string(j["file"], at(where, "file"));
    if (file.empty()) p.fail(at(where, "file"), "empty file name");
    job.file = dir / file;
    if (!p.claim_plain_job_file(at(where, "file"), dir, file, job.file)) {
        std::error_code ec;
        const stdfs::file_status status = stdfs::status(job.file, ec);
        const std::string shown = file.size() > 64 ? file.substr(0, 60) + "..." : file;
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
            p.fail(at(where, "file"), "job file " + shown + ": " + ec.message());
        if (!stdfs::is_regular_file(status))
            p.fail(at(where, "file"), "job file " + job.file.string() + " does not exist");
        p.claim_job_file(at(where, "file"), dir, job.file);
    }
    if (j.contains("type"))
        job.type = static_cast<uint16_t>(p.number(j["type"], at(where, "type"), 0, 0xFFFF));
    if (j.contains("description"))
        job.description = p.string(j["description"], at(where, "description"));
    job.client = p.name(j["client"], at(where, "client"));
    if (j.contains("hold")) job.hold = p.boolean(j["hold"], at(where, "hold"));
    build(p, where, [&] { server.add_job(queue, job); });
    if (j.contains("in_service")) {
        std::string w = at(where, "in_service");
        const json& s = p.object(j["in_service"], w, {"connection", "handle", "station"});
        if (!s.contains("connection")) p.fail(w, "missing key 'connection'");
        fileserver::Attachment station{
            static_cast<uint16_t>(p.number(s["connection"], at(w, "connection"), 1, 0xFFFF)), {}};
        if (s.contains("station")) station.station = p.station(s["station"], at(w, "station"));
        std::optional<uint32_t> handle;
        if (s.contains("handle"))
            handle = static_cast<uint32_t>(p.number(s["handle"], at(w, "handle"), 0, 0xFFFFFFFF));
        build(p, w, [&] { server.restore_service(queue, job.number, station, handle); });
    }
}

std::unique_ptr<fileserver::FileServer> parse_server(const Parser& p, const json& j,
                                                     const std::string& where,
                                                     const stdfs::path& dir) {
    p.object(j, where, {"name", "version", "users", "user_ids", "queues"});
    for (const char* key : {"name", "version"})
        if (!j.contains(key)) p.fail(where, std::string("missing key '") + key + "'");
    std::string name = p.name(j["name"], at(where, "name"));
    auto [major, minor] = parse_version(p, j["version"], at(where, "version"));
    auto server = std::make_unique<fileserver::FileServer>(name, major, minor);

    std::map<std::string, uint32_t> ids;
    if (j.contains("user_ids")) {
        std::string w = at(where, "user_ids");
        if (!j["user_ids"].is_object()) p.fail(w, "expected an object");
        for (const auto& [user, id] : j["user_ids"].items())
            ids[user] = static_cast<uint32_t>(p.number(id, w + "." + user, 1, 0xFFFFFFFE));
    }
    // Saved queue IDs stay theirs: a user added by hand gets an ID of its own.
    if (j.contains("queues") && j["queues"].is_array())
        for (const auto& q : j["queues"])
            if (q.is_object() && q.contains("id") && q["id"].is_number_unsigned())
                server->reserve_id(q["id"].get<uint32_t>());
    std::vector<std::string> users;
    if (j.contains("users")) {
        std::string w = at(where, "users");
        const json& list = p.array(j["users"], w);
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::string user = p.name(list[i], at(w, i));
            auto id = ids.find(user);
            build(p, at(w, i), [&] {
                id == ids.end() ? server->add_user(user) : server->add_user(user, id->second);
            });
            users.push_back(user);
        }
    }
    for (const auto& [user, id] : ids)
        if (std::find(users.begin(), users.end(), user) == users.end())
            p.fail(at(where, "user_ids"), "'" + user + "' is not in users");

    if (!j.contains("queues")) return server;
    std::string wq = at(where, "queues");
    const json& queues = p.array(j["queues"], wq);
    for (std::size_t i = 0; i < queues.size(); ++i) {
        std::string w = at(wq, i);
        const json& q = p.object(queues[i], w, {"name", "id", "servers", "attached", "jobs"});
        if (!q.contains("name")) p.fail(w, "missing key 'name'");
        std::string queue = p.name(q["name"], at(w, "name"));
        uint32_t id = 0;
        if (q.contains("id"))
            id = static_cast<uint32_t>(p.number(q["id"], at(w, "id"), 1, 0xFFFFFFFE));
        std::vector<std::string> members;
        if (q.contains("servers")) {
            const json& list = p.array(q["servers"], at(w, "servers"));
            for (std::size_t k = 0; k < list.size(); ++k)
                members.push_back(p.name(list[k], at(at(w, "servers"), k)));
        }
        build(p, w, [&] { server->add_queue(queue, members, id); });
        if (q.contains("attached")) {
            const json& list = p.array(q["attached"], at(w, "attached"));
            for (std::size_t k = 0; k < list.size(); ++k) {
                const std::string wk = at(at(w, "attached"), k);
                fileserver::Attachment a;
                if (list[k].is_object()) {
                    p.object(list[k], wk, {"connection", "station"});
                    if (!list[k].contains("connection")) p.fail(wk, "missing key 'connection'");
                    a.connection = static_cast<uint16_t>(
                        p.number(list[k]["connection"], at(wk, "connection"), 1, 0xFFFF));
                    if (list[k].contains("station"))
                        a.station = p.station(list[k]["station"], at(wk, "station"));
                } else {
                    a.connection = static_cast<uint16_t>(p.number(list[k], wk, 1, 0xFFFF));
                }
                build(p, wk, [&] { server->attach(queue, a); });
            }
        }
        if (q.contains("jobs")) {
            const json& jobs = p.array(q["jobs"], at(w, "jobs"));
            for (std::size_t k = 0; k < jobs.size(); ++k)
                parse_job(p, jobs[k], at(at(w, "jobs"), k), dir, *server, queue);
        }
    }
    return server;
}

ConnectionConfig parse_connection(const Parser& p, const json& j, const std::string& where,
                                  World& world) {
    p.object(j, where, {"server", "user", "number", "in_use", "login_time", "station_number"});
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
    for (const auto& other : world.connections)
        if (other.server == c.server && other.number == c.number)
            p.fail(at(where, "number"), "connection " + std::to_string(c.number) + " on " +
                                            c.server + " is listed twice");
    build(p, where, [&] { server->login(c.number, c.user, time); });
    return c;
}

std::string read_file(const stdfs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw WorldError(file.string() + ": cannot open: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) throw WorldError(file.string() + ": cannot read");
    return text.str();
}

const char* requester_name(RequesterKind kind) {
    for (const auto& r : kRequesters)
        if (r.kind == kind) return r.name;
    return "shell";
}

ordered fault_json(const Fault& f) {
    ordered j;
    switch (f.kind) {
        case Fault::Kind::Ncp:
            j["ncp"] = std::to_string(f.function) +
                       (f.subfunction ? "/" + std::to_string(*f.subfunction) : std::string());
            if (f.kill == Fault::Kill::No)
                j["completion"] = f.completion;
            else
                j["kill"] = f.kill == Fault::Kill::Before ? "before" : "after";
            j["nth"] = f.nth;
            break;
        case Fault::Kind::DosRead:
            j["dos"] = "read";
            j["nth"] = f.nth;
            j["error"] = f.error;
            break;
        case Fault::Kind::DosWrite:
            j["dos"] = "write";
            j["after"] = f.after;
            break;
        case Fault::Kind::Save:
            j["save"] = "full";
            j["nth"] = f.nth;
            break;
    }
    return j;
}

// world.json's layout: objects one key a line, indented by two; arrays of
// plain values, and each job, on one line, so that a long queue stays short
// to write and easy to read.
// `j` on one line, a space after each comma and colon.
void print_one_line(std::string& out, const ordered& j) {
    if (j.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : j.items()) {
            if (!first) out += ", ";
            first = false;
            out += ordered(key).dump();
            out += ": ";
            print_one_line(out, value);
        }
        out += '}';
    } else if (j.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& e : j) {
            if (!first) out += ", ";
            first = false;
            print_one_line(out, e);
        }
        out += ']';
    } else {
        out += j.dump();
    }
}

void print_json(std::string& out, const ordered& j, int indent, bool items_on_one_line) {
    const std::string inner(static_cast<std::size_t>(indent + 2), ' ');
    if (j.is_object() && !j.empty()) {
        out += "{\n";
        bool first = true;
        for (const auto& [key, value] : j.items()) {
            if (!first) out += ",\n";
            first = false;
            out += inner;
            out += ordered(key).dump();
            out += ": ";
            print_json(out, value, indent + 2, key == "jobs");
        }
        out += "\n" + std::string(static_cast<std::size_t>(indent), ' ') + "}";
        return;
    }
    if (j.is_array() && !j.empty()) {
        const bool plain =
            std::none_of(j.begin(), j.end(), [](const ordered& e) { return e.is_structured(); });
        if (plain) return print_one_line(out, j);
        out += "[\n";
        bool first = true;
        for (const auto& e : j) {
            if (!first) out += ",\n";
            first = false;
            out += inner;
            if (items_on_one_line)
                print_one_line(out, e);
            else
                print_json(out, e, indent + 2, false);
        }
        out += "\n" + std::string(static_cast<std::size_t>(indent), ' ') + "]";
        return;
    }
    out += j.dump();
}

// A job file's name as world.json gives it: relative to the world directory.
std::string relative_file(const World& world, const fileserver::JobSpec& job) {
    if (job.contents || world.dir.empty() || job.file.is_relative() != world.dir.is_relative())
        return job.file.generic_string();
    // The common case, a plain name below the directory, without taking paths apart.
    const std::string& dir = world.dir.native();
    const std::string& file = job.file.native();
    if (file.size() > dir.size() + 1 && file.compare(0, dir.size(), dir) == 0 &&
        file[dir.size()] == '/' && dir.back() != '/' &&
        file.find("/./", dir.size()) == std::string::npos &&
        file.find("/../", dir.size()) == std::string::npos &&
        file.find("//", dir.size()) == std::string::npos && file.back() != '/' &&
        !file.ends_with("/.") && !file.ends_with("/.."))
        return file.substr(dir.size() + 1);
    return job.file.lexically_relative(world.dir).generic_string();
}

ordered server_json(const World& world, const fileserver::FileServer& server) {
    ordered j;
    j["name"] = server.name();
    j["version"] =
        std::to_string(server.major_version()) + "." + std::to_string(server.minor_version());
    ordered users = ordered::array(), ids = ordered::object();
    for (const auto& u : server.users()) {
        users.push_back(u.name);
        ids[u.name] = u.id;
    }
    j["users"] = std::move(users);
    j["user_ids"] = std::move(ids);
    ordered queues = ordered::array();
    for (const auto& q : server.queues()) {
        ordered qj;
        qj["name"] = q.name;
        qj["id"] = q.id;
        qj["servers"] = q.q_servers;
        if (!q.attached.empty()) {
            ordered list = ordered::array();
            for (const auto& a : q.attached) {
                if (a.station.empty()) {
                    list.push_back(a.connection);
                } else {
                    ordered aj;
                    aj["connection"] = a.connection;
                    aj["station"] = a.station;
                    list.push_back(aj);
                }
            }
            qj["attached"] = list;
        }
        ordered jobs = ordered::array();
        for (const auto& job : q.jobs) {
            ordered jj;
            jj["number"] = job.info.number;
            jj["file"] = relative_file(world, job.info);
            jj["type"] = job.info.type;
            jj["description"] = job.info.description;
            jj["client"] = job.info.client;
            if (job.info.hold) jj["hold"] = true;
            if (job.serviced_by) {
                ordered s;
                s["connection"] = *job.serviced_by;
                if (job.file_handle) s["handle"] = *job.file_handle;
                if (!job.station.empty()) s["station"] = job.station;
                jj["in_service"] = s;
            }
            jobs.push_back(std::move(jj));
        }
        qj["jobs"] = std::move(jobs);
        queues.push_back(std::move(qj));
    }
    j["queues"] = std::move(queues);
    return j;
}

void write_all_of(int fd, const std::string& text, const stdfs::path& file) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw WorldError(file.string() + ": cannot write: " + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void write_atomically(const stdfs::path& file, const std::string& text) {
    std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw WorldError(file.string() + ": cannot create a new file: " + std::strerror(errno));
    try {
        write_all_of(fd, text, file);
        if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)
            throw WorldError(file.string() + ": cannot sync: " + std::strerror(errno));
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    ::close(fd);
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        throw WorldError(file.string() + ": cannot replace: " + std::strerror(e));
    }
    int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                     O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

namespace {

constexpr const char kDemoJobText[] =
    "This is the demo print job of queue PRINTQ_0 on FS1.\r\n"
    "It has two lines.\r\n";

}  // namespace

fileserver::FileServer* World::server(const std::string& name) const {
    for (const auto& s : servers)
        if (s && s->name() == name) return s.get();
    return nullptr;
}

World load_world(const stdfs::path& dir) {
    stdfs::path file = dir / kWorldFile;
    refuse_oversized_world(file);
    Parser p(file);
    json root;
    std::string last_key;  // where a number too large for any type was met
    try {
        root = json::parse(read_file(file), [&](int, json::parse_event_t event, json& parsed) {
            if (event == json::parse_event_t::key) last_key = parsed.get<std::string>();
            return true;
        });
    } catch (const json::parse_error& e) {
        p.fail("", std::string("not valid JSON: ") + e.what());
    } catch (const json::exception& e) {
        p.fail(last_key.empty() ? "" : "value of '" + last_key + "'",
               std::string("not valid JSON: ") + e.what());
    }
    p.object(root, "",
             {"requester", "country", "country_fails", "buffer_size", "connections", "servers",
              "faults"});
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
    return world;
}

std::string world_json(const World& world) { return world_json(world, world.servers); }

std::string world_json(const World& world, const Servers& servers) {
    ordered j;
    j["requester"] = requester_name(world.requester);
    j["country"] = world.country;
    if (world.country_fails) j["country_fails"] = true;
    if (world.buffer_size != 1024) j["buffer_size"] = world.buffer_size;
    ordered connections = ordered::array();
    for (const auto& c : world.connections) {
        ordered cj;
        cj["server"] = c.server;
        cj["user"] = c.user;
        cj["number"] = c.number;
        if (c.in_use != 0xFF) cj["in_use"] = c.in_use;
        if (c.station_number != 0) cj["station_number"] = c.station_number;
        for (const auto& s : servers)
            if (s && s->name() == c.server)
                for (const auto& login : s->logins())
                    if (login.connection == c.number) cj["login_time"] = login.time;
        connections.push_back(cj);
    }
    j["connections"] = connections;
    ordered list = ordered::array();
    for (const auto& s : servers) list.push_back(server_json(world, *s));
    j["servers"] = list;
    ordered faults = ordered::array();
    for (const auto& f : world.faults) faults.push_back(fault_json(f));
    j["faults"] = faults;
    std::string text;
    text.reserve(4096);
    print_json(text, j, 0, false);
    return text + "\n";
}

void save_world(const World& world) {
    if (world.dir.empty()) return;
    // Built-in job files get their bytes on disk, under the name they carry.
    for (const auto& s : world.servers)
        for (const auto& q : s->queues())
            for (const auto& job : q.jobs) {
                if (!job.info.contents) continue;
                stdfs::path file = world.dir / job.info.file;
                std::error_code ec;
                stdfs::create_directories(file.parent_path(), ec);
                std::string bytes(job.info.contents->begin(), job.info.contents->end());
                write_atomically(file, bytes);
            }
    write_atomically(world.dir / kWorldFile, world_json(world));
    remove_finished_files(world.dir, world.servers);
}

void remove_finished_files(const stdfs::path& dir, const Servers& servers) {
    // The saved state no longer names the finished jobs: now their files go.
    for (const auto& s : servers)
        for (const auto& file : s->take_finished_files()) {
            if (in_job_folder(dir, file)) remove_file(file);
        }
}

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
    world.servers.push_back(std::move(server));
    world.connections.push_back(ConnectionConfig{"FS1", "ALICE", 5});
    return world;
}

}  // namespace ws
