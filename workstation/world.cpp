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
//   faults[]: {"host": "write", "after": 0, "errno": 5}  host file writes fail past that many bytes
//   faults[]: {"host": "close", "nth": 1, "errno": 5}    the nth close of a host file fails
// docs/man/world.json.5 describes every key.
// Unknown keys are refused, so that saving never drops what was loaded.
#include "workstation/world.h"
#include "workstation/world_limits.h"
#include "workstation/job_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <map>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "workstation/station.h"

namespace ws {

namespace {

using nlohmann::json;
namespace stdfs = std::filesystem;

constexpr const char* kWorldFile = "world.json";

struct RequesterName {
    RequesterKind kind;
    const char* name;
};
// One table serves both directions: load_world() looks up a kind by its name and requester_name()
// a name by its kind. A kind without a row here cannot be loaded and would be saved as "shell".
constexpr RequesterName kRequesters[] = {{RequesterKind::Shell, "shell"},
                                         {RequesterKind::Vlm, "vlm"},
                                         {RequesterKind::Both, "both"},
                                         {RequesterKind::BothNoProbe, "both-noprobe"},
                                         {RequesterKind::None, "none"}};

// An empty `where` stands for the top level, so no dot leads the path: at("", "country") is
// "country", while at("servers[0]", "name") is "servers[0].name".
std::string at(const std::string& where, const char* key) {
    return where.empty() ? key : where + "." + key;
}
// Positions count from 0, as in the file's arrays: at("servers", 2) is "servers[2]", the third
// server.
std::string at(const std::string& where, std::size_t i) {
    return where + "[" + std::to_string(i) + "]";
}

// Where in world.json a value lies ("servers[0].name"), made into text only
// for a complaint: a long queue is read without building a name per value.
class Where {
public:
    // Implicit, so that a path or a top-level key serves where a place is asked for.
    Where(const std::string& path) : path_(path) {}
    // Only a reference and a pointer are kept, so a Where must not outlive the string it was made
    // from. Passing one built from a temporary as an argument works, because the temporary lasts
    // until the whole call expression ends; storing one would not.
    Where(const std::string& path, const char* key) : path_(path), key_(key) {}
    Where(const char* key) : path_(kTop), key_(key) {}
    std::string text() const { return key_ ? at(path_, key_) : path_; }

private:
    // An empty string that lasts for the whole run, for path_ to refer to when only a key is
    // given.
    static inline const std::string kTop;
    const std::string& path_;
    const char* key_ = nullptr;
};

// Reading world.json: every complaint names the file and the place in it.
class Parser {
public:
    // The folder is kept by reference and must outlive the parser.
    Parser(stdfs::path file, JobFolder& folder) : file_(std::move(file)), folder_(folder) {}

    // A job's file must be its own and lie in the world's files/ folder.
    void claim_job_file(const Where& where, const std::string& name) const {
        // claim() hands back its complaint as text, and an empty text means that the name was
        // accepted.
        const std::string complaint = folder_.claim(name);
        if (!complaint.empty()) fail(where, complaint);
    }

    // It throws on every path, so the checks below need no branch for what follows a failure. A
    // complaint reads "w/world.json: servers[0].name: expected a string"; at the top level, where
    // the place is empty, the middle part is left out.
    [[noreturn]] void fail(const Where& where, const std::string& what) const {
        const std::string place = where.text();
        throw WorldError(file_.string() + ": " + (place.empty() ? "" : place + ": ") + what);
    }

    // Refuses a value that is no object or has a key outside `keys`, then returns its own argument
    // so that a call can stand where the object is used. Missing keys pass here. Callers test
    // required and optional keys with contains() first, because [] on a const json must not be
    // given a key that is absent.
    const json& object(const json& j, const Where& where,
                       std::initializer_list<const char*> keys) const {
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

    // Both bounds are included. Negative numbers, fractions and texts fail before the conversion,
    // where -1 would otherwise become a huge value. Callers cast the result to narrower types and
    // rely on `high` for that: a limit of 255 is what makes the cast to uint8_t lossless.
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
        // The length counts bytes, and 47 of them leave room for a closing NUL in a 48-byte field
        // such as the one the VLM requester fills with a server's name. Only the letters a to z
        // are refused below, so digits and underscores pass.
        if (text.empty() || text.size() > 47) fail(where, "expected 1 to 47 characters");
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


// Reads "3.11" as major 3 and minor 11. The parts are whole numbers, not a decimal fraction, so
// "3.1" is minor 1 and differs from "3.10".
std::pair<uint8_t, uint8_t> parse_version(const Parser& p, const json& j,
                                          const std::string& where) {
    std::string text = p.string(j, where);
    unsigned major = 0, minor = 0;
    char dot = 0, rest = 0;
    std::istringstream in(text);
    // Stream extraction alone is too lenient: it skips blanks and accepts a sign before an
    // unsigned number. The first character must therefore be a digit, and signs and spaces are
    // refused anywhere in the text. The attempt to read `rest` must fail, which catches a tail as
    // in "3.11a".
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        !(in >> major >> dot >> minor) || dot != '.' || in >> rest || major > 255 || minor > 255 ||
        text.find_first_of("+- ") != std::string::npos)
        p.fail(where, "expected a version such as \"3.11\", not \"" + text + "\"");
    return {static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
}

// The first key present of "ncp", "save", "host" and "dos" decides the kind, and that branch then
// lists the keys it allows. A fault mixing two kinds, such as "ncp" with "save", is thus refused
// for an unknown key. What the file leaves out keeps the default that Fault gives it.
Fault parse_fault(const Parser& p, const json& j, const std::string& where) {
    Fault f;
    if (j.is_object() && j.contains("ncp")) {
        // The allowed list holds either "kill" or "completion", so a fault that gives both is
        // refused for the unknown key 'completion'. When neither is given, the check further down
        // reports what is missing.
        p.object(j, where, {"ncp", j.contains("kill") ? "kill" : "completion", "nth"});
        std::string text = p.string(j["ncp"], at(where, "ncp"));
        unsigned function = 0, sub = 0;
        char slash = 0, rest = 0;
        std::istringstream in(text);
        // For "23/135" this reads 23, and the next step reads the slash and 135. For "72" the read
        // of the slash fails, which is not an error: the fault then has no subfunction and `good`
        // stays true.
        bool good = !text.empty() && std::isdigit(static_cast<unsigned char>(text[0])) &&
                    static_cast<bool>(in >> function) && function <= 255;
        if (good && in >> slash) {
            good = slash == '/' && static_cast<bool>(in >> sub) && sub <= 255 && !(in >> rest);
            f.subfunction = static_cast<uint8_t>(sub);
        }
        // This looks for signs and spaces in the whole text, because the extractions above would
        // have accepted "23/-1" as a wrapped number or skipped a blank.
        if (!good || text.find_first_of("+- ") != std::string::npos)
            p.fail(at(where, "ncp"), "expected \"23/135\" or \"72\", not \"" + text + "\"");
        // The test is whether a subfunction was given, not whether it is nonzero, so "72/0" is
        // refused too.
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
            // Without this check the lookup below would use [] on a key that is not there.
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
    if (j.is_object() && j.contains("host")) {
        // A host file the program writes fails as a failing disk would: its
        // writes once `after` bytes have been written, or its nth close.
        std::string what = p.string(j["host"], at(where, "host"));
        if (what == "write") {
            p.object(j, where, {"host", "after", "errno"});
            f.kind = Fault::Kind::HostWrite;
            if (!j.contains("after")) p.fail(where, "missing key 'after'");
            // The upper bound is the largest signed 64-bit value, so the byte count also fits a
            // signed file offset.
            f.after =
                p.number(j["after"], at(where, "after"), 0, std::numeric_limits<int64_t>::max());
        } else if (what == "close") {
            p.object(j, where, {"host", "nth", "errno"});
            f.kind = Fault::Kind::HostClose;
            if (j.contains("nth"))
                f.nth = static_cast<unsigned>(p.number(j["nth"], at(where, "nth"), 1, 0xFFFFFFFF));
        } else {
            p.fail(at(where, "host"), "expected \"write\" or \"close\", not \"" + what + "\"");
        }
        if (!j.contains("errno")) p.fail(where, "missing key 'errno'");
        // 0 is refused because an errno of 0 means no error, and the fault would then fail without
        // a cause.
        f.host_error = static_cast<int>(p.number(j["errno"], at(where, "errno"), 1, 4095));
        return f;
    }
    // The other kinds have returned by now, so a value that is no object or has no "dos" key fits
    // none of them.
    if (!j.is_object() || !j.contains("dos"))
        p.fail(where, "expected an \"ncp\", a \"dos\", a \"host\" or a \"save\" fault");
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

// The job is built completely and added to the server before "in_service" is looked at, because
// restore_service() refers to it by queue and number. The queue itself must have been added by
// then, which parse_server() sees to.
void parse_job(const Parser& p, const json& j, const std::string& where, const stdfs::path& dir,
               fileserver::FileServer& server, const std::string& queue) {
    p.object(j, where, {"number", "file", "type", "description", "client", "hold", "in_service"});
    for (const char* key : {"number", "file", "client"})
        if (!j.contains(key)) p.fail(where, std::string("missing key '") + key + "'");
    fileserver::JobSpec job;
    job.number = static_cast<uint32_t>(p.number(j["number"], Where(where, "number"), 1, 0xFFFFFFFF));
    std::string file = p.string(j["file"], Where(where, "file"));
    if (file.empty()) p.fail(Where(where, "file"), "empty file name");
    // The job carries the path below the world directory, while the claim that follows is made
    // with the name as the file gives it. relative_file() takes the directory off again when the
    // world is saved.
    job.file = dir / file;
    p.claim_job_file(Where(where, "file"), file);
    if (j.contains("type"))
        job.type = static_cast<uint16_t>(p.number(j["type"], Where(where, "type"), 0, 0xFFFF));
    if (j.contains("description"))
        job.description = p.string(j["description"], Where(where, "description"));
    job.client = p.name(j["client"], Where(where, "client"));
    if (j.contains("hold")) job.hold = p.boolean(j["hold"], Where(where, "hold"));
    // The checks that only the server can make are its own; build() attaches this job's place to
    // what it complains about.
    build(p, where, [&] { server.add_job(queue, job); });
    if (j.contains("in_service")) {
        std::string w = at(where, "in_service");
        const json& s = p.object(j["in_service"], w, {"connection", "handle", "station"});
        if (!s.contains("connection")) p.fail(w, "missing key 'connection'");
        fileserver::Attachment station{
            static_cast<uint16_t>(p.number(s["connection"], Where(w, "connection"), 1, 0xFFFF)), {}};
        if (s.contains("station")) station.station = p.station(s["station"], Where(w, "station"));
        // An optional keeps a missing handle apart from a handle of 0, which the range below
        // allows.
        std::optional<uint32_t> handle;
        if (s.contains("handle"))
            handle = static_cast<uint32_t>(p.number(s["handle"], Where(w, "handle"), 0, 0xFFFFFFFF));
        build(p, w, [&] { server.restore_service(queue, job.number, station, handle); });
    }
}

// The order of the steps matters: saved IDs are collected and reserved first, then users are
// added, then queues, and within a queue its attached stations and jobs. Each step can refer to
// what the earlier ones put on the server.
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
        // The keys here are user names, not a fixed set, so Parser::object() with its list of
        // known keys cannot be used.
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
            // A user with a saved ID gets that one back; for the others the server chooses.
            build(p, at(w, i), [&] {
                id == ids.end() ? server->add_user(user) : server->add_user(user, id->second);
            });
            users.push_back(user);
        }
    }
    // An ID for a name that is not in users would have no user to belong to, and the next save,
    // which writes the IDs of the server's users, would drop it.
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
        // 0 stands for no "id" in the file. The range for a given ID starts at 1, so the two
        // cannot be confused.
        uint32_t id = 0;
        if (q.contains("id"))
            id = static_cast<uint32_t>(p.number(q["id"], at(w, "id"), 1, 0xFFFFFFFE));
        std::vector<std::string> members;
        if (q.contains("servers")) {
            const json& list = p.array(q["servers"], at(w, "servers"));
            for (std::size_t k = 0; k < list.size(); ++k)
                members.push_back(p.name(list[k], at(at(w, "servers"), k)));
        }
        // This comes before the attached stations and the jobs, since both are added by the
        // queue's name.
        build(p, w, [&] { server->add_queue(queue, members, id); });
        if (q.contains("attached")) {
            const json& list = p.array(q["attached"], at(w, "attached"));
            for (std::size_t k = 0; k < list.size(); ++k) {
                const std::string wk = at(at(w, "attached"), k);
                fileserver::Attachment a;
                // Both forms that print_queue() writes are read: a plain 5 is connection 5 with an
                // empty station, and {"connection": 5, "station": ...} names the station as well.
                // One list may mix them.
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

// `world` must already hold its servers and the connections read so far: the server is looked up
// in it, and repeats are searched among its connections. Besides returning the entry, this logs
// the user in on that server.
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
    // The default is replaced only as a whole: a "login_time" in the file must give all seven
    // numbers. Each is checked only to fit a byte, so no calendar rule applies here.
    fileserver::LoginTime time = fileserver::kDefaultLoginTime;
    if (j.contains("login_time")) {
        std::string w = at(where, "login_time");
        const json& t = p.array(j["login_time"], w);
        if (t.size() != time.size()) p.fail(w, "expected 7 numbers");
        for (std::size_t i = 0; i < time.size(); ++i)
            time[i] = static_cast<uint8_t>(p.number(t[i], at(w, i), 0, 255));
    }
    fileserver::FileServer* server = world.server(c.server);
    // The lookup gives null for an unknown name, so this must come before the login below uses the
    // pointer.
    if (!server) p.fail(at(where, "server"), "no server '" + c.server + "' in servers");
    // Only the pair of server and number must be unique. Number 5 on two servers is accepted, and
    // so is the same user twice on one server under different numbers, as far as this check goes.
    for (const auto& other : world.connections)
        if (other.server == c.server && other.number == c.number)
            p.fail(at(where, "number"), "connection " + std::to_string(c.number) + " on " +
                                            c.server + " is listed twice");
    build(p, where, [&] { server->login(c.number, c.user, time); });
    return c;
}

// The library's text of a complaint without its tag ("[json.exception...] ").
std::string untagged(const std::exception& e) {
    std::string text = e.what();
    // A text like "[json.exception.parse_error.101] parse error at ..." is cut after the "] ",
    // leaving "parse error at ...". A text without that tag is kept whole.
    if (text.rfind("[json.exception.", 0) == 0) {
        const std::size_t end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    // The text may quote the bytes last read; keep the message one line of text.
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Printable ASCII goes through as it is and every other byte is shown in hex: a line feed
        // becomes the four characters \x0A, which keeps the message on one line.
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
    std::string last_key;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t& name) override {
        // Each key overwrites the one before, so when parsing stops this is the last key ahead of
        // the trouble. For a value inside an array it is the key that the array belongs to.
        last_key = name;
        return true;
    }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Returning false ends the parse, so last_key is not moved on by what follows the error.
        return false;
    }
};

// Reads the text a second time from the start. The result is empty when the error comes before the
// first key.
std::string key_of_error(const std::string& text) {
    KeyTracker keys;
    (void)json::sax_parse(text, &keys);
    return keys.last_key;
}

json parse_text(const Parser& p, const std::string& text) {
    try {
        return json::parse(text);
    } catch (const json::parse_error& e) {
        // parse_error is derived from json::exception, so its handler has to come first. No place
        // is passed because the library's message already gives the line and column.
        p.fail("", "not valid JSON: " + untagged(e));
    } catch (const json::exception& e) {
        // A number too large for any type.
        const std::string key = key_of_error(text);
        // With "buffer_size": 1e999 the text is well formed but the number does not fit, so the
        // complaint names the value of 'buffer_size'.
        p.fail(key.empty() ? "" : "value of '" + key + "'", "not valid JSON: " + untagged(e));
    }
}

// Returns the bytes unchanged. An empty file gives an empty text, which parse_text() then refuses
// as invalid JSON.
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

// world.json's layout: objects one key a line, indented by two; arrays of
// plain values, and each job, on one line, so that a long queue stays short
// to write and easy to read. The text is written straight from the state,
// a space after each comma and colon on one line.

// Whether `text` is well-formed UTF-8, as JSON text must be.
bool is_utf8(const std::string& text) {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t more = 0;
        unsigned low = 0x80, high = 0xBF;  // the range of the byte after the first
        // The bytes C0 and C1 fall through to the refusal because they could only begin an
        // overlong form of an ASCII character.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            // After E0 a second byte below A0 would encode a character that fits in two bytes; the
            // limit of 90 after F0 does the same for three. After F4 the limit of 8F ends the
            // range at U+10FFFF.
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // The last byte needed is b[i + more], so this refuses a character cut off by the end of
        // the text before the loop reads past it. For E2 82 alone, 0 + 2 >= 2 holds.
        if (i + more >= n) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const unsigned next = b[i + k];
            const unsigned lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
            if (next < lo || next > hi) return false;
        }
        i += more + 1;
    }
    return true;
}

// A string that cannot be written as JSON text; world_json names the file.
struct NotUtf8 {
    std::string what;
};

// `text` as a JSON string: quotes, backslashes and control characters escaped.
void quoted(std::string& out, const std::string& text, const char* what) {
    // The check comes before anything is appended. `what` says which kind of value was at fault,
    // and world_json() adds the file when it catches this.
    if (!is_utf8(text)) throw NotUtf8{what};
    out += '"';
    // Runs of characters that stand for themselves go in at once.
    auto plain = [](char c) {
        // The cast matters where char is signed: bytes from 80 up would be negative and count as
        // control characters, although they belong to checked UTF-8 and are written as they are.
        return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\';
    };
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t to = from;
        while (to < text.size() && plain(text[to])) ++to;
        // For a"b the first round appends a, then the escaped quote, and the next round starts at
        // b. When two escaped characters stand together the run between them is empty and this
        // appends nothing.
        out.append(text, from, to - from);
        if (to == text.size()) break;
        const char c = text[to];
        from = to + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
                out += code;
        }
    }
    out += '"';
}

void number(std::string& out, uint64_t value) { out += std::to_string(value); }

// The members of one object, one a line at `indent` + 2, or on one line.
class Members {
public:
    Members(std::string& out, int indent, bool one_line = false)
        : out_(out), indent_(indent), one_line_(one_line) {
        out_ += '{';
    }
    // Starts the member `key`; its value follows.
    std::string& key(const char* key) {
        // The comma belongs to the start of the next member, so none is left after the last one.
        if (!first_) out_ += one_line_ ? ", " : ",";
        if (!one_line_) out_.append("\n").append(static_cast<std::size_t>(indent_ + 2), ' ');
        first_ = false;
        out_ += '"';
        out_ += key;
        out_ += "\": ";
        return out_;
    }
    std::string& quoted_key(const std::string& key, const char* what) {
        if (!first_) out_ += one_line_ ? ", " : ",";
        if (!one_line_) out_.append("\n").append(static_cast<std::size_t>(indent_ + 2), ' ');
        first_ = false;
        quoted(out_, key, what);
        out_ += ": ";
        return out_;
    }
    void end() {
        // An object without members closes on the same line, as {}.
        if (!first_ && !one_line_) out_.append("\n").append(static_cast<std::size_t>(indent_), ' ');
        out_ += '}';
    }

private:
    std::string& out_;
    int indent_;
    bool one_line_;
    bool first_ = true;
};

// The items of an array of objects, one a line at `indent` + 2.
class Items {
public:
    Items(std::string& out, int indent) : out_(out), indent_(indent) { out_ += '['; }
    // Starts the next item.
    std::string& next() {
        if (!first_) out_ += ',';
        out_.append("\n").append(static_cast<std::size_t>(indent_ + 2), ' ');
        first_ = false;
        return out_;
    }
    void end() {
        if (!first_) out_.append("\n").append(static_cast<std::size_t>(indent_), ' ');
        out_ += ']';
    }

private:
    std::string& out_;
    int indent_;
    bool first_ = true;
};

// The names stay on one line whatever their number, and no names give []. `what` is passed on for
// the complaint about a name that is not UTF-8.
void name_list(std::string& out, const std::vector<std::string>& names, const char* what) {
    out += '[';
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        quoted(out, names[i], what);
    }
    out += ']';
}

// Each kind writes just the keys that parse_fault() allows for it, so a saved fault loads again. A
// default "nth" is written out too, even if the file had left it out.
void print_fault(std::string& out, const Fault& f, int indent) {
    Members m(out, indent);
    switch (f.kind) {
        case Fault::Kind::Ncp:
            quoted(m.key("ncp"),
                   std::to_string(f.function) +
                       (f.subfunction ? "/" + std::to_string(*f.subfunction) : std::string()),
                   "a fault");
            // Either "completion" or "kill" is written, never both, since the parser refuses the
            // pair.
            if (f.kill == Fault::Kill::No)
                number(m.key("completion"), f.completion);
            else
                m.key("kill") += f.kill == Fault::Kill::Before ? "\"before\"" : "\"after\"";
            number(m.key("nth"), f.nth);
            break;
        case Fault::Kind::DosRead:
            m.key("dos") += "\"read\"";
            number(m.key("nth"), f.nth);
            number(m.key("error"), f.error);
            break;
        case Fault::Kind::DosWrite:
            m.key("dos") += "\"write\"";
            number(m.key("after"), f.after);
            break;
        case Fault::Kind::Save:
            m.key("save") += "\"full\"";
            number(m.key("nth"), f.nth);
            break;
        case Fault::Kind::HostWrite:
            m.key("host") += "\"write\"";
            number(m.key("after"), f.after);
            number(m.key("errno"), f.host_error);
            break;
        case Fault::Kind::HostClose:
            m.key("host") += "\"close\"";
            number(m.key("nth"), f.nth);
            number(m.key("errno"), f.host_error);
            break;
    }
    m.end();
}

// A job file's name as world.json gives it: relative to the world directory.
std::string relative_file(const World& world, const fileserver::JobSpec& job) {
    // The name stays as it is for a job whose bytes are still held in memory, for a world without
    // a directory, and where one path is absolute and the other relative, as no relative path can
    // be derived from such a pair.
    if (job.contents || world.dir.empty() || job.file.is_relative() != world.dir.is_relative())
        return job.file.generic_string();
    // The common case, a plain name below the directory, without taking paths apart.
    const std::string& dir = world.dir.native();
    const std::string& file = job.file.native();
    // With the directory /w, the file /w/files/a gives "files/a". The slash required right after
    // the prefix keeps /w2/a from counting as below /w. Paths with dot parts, doubled slashes or a
    // slash at the end are left to the general method below.
    if (file.size() > dir.size() + 1 && file.compare(0, dir.size(), dir) == 0 &&
        file[dir.size()] == '/' && dir.back() != '/' &&
        file.find("/./", dir.size()) == std::string::npos &&
        file.find("/../", dir.size()) == std::string::npos &&
        file.find("//", dir.size()) == std::string::npos && file.back() != '/' &&
        !file.ends_with("/.") && !file.ends_with("/.."))
        return file.substr(dir.size() + 1);
    return job.file.lexically_relative(world.dir).generic_string();
}

void print_job(std::string& out, const World& world, const fileserver::JobState& job) {
    // The one-line form adds no line breaks, so the indent is not used and 0 will do.
    Members m(out, 0, true);
    number(m.key("number"), job.info.number);
    quoted(m.key("file"), relative_file(world, job.info), "a job's file name");
    number(m.key("type"), job.info.type);
    quoted(m.key("description"), job.info.description, "a job's description");
    quoted(m.key("client"), job.info.client, "a job's client");
    // Written only when set, because parse_job() treats a missing "hold" as not held.
    if (job.info.hold) m.key("hold") += "true";
    if (job.serviced_by) {
        Members s(m.key("in_service"), 0, true);
        number(s.key("connection"), *job.serviced_by);
        // The handle and the station are left out when unknown. On loading, a missing "handle"
        // becomes an empty optional again, not 0.
        if (job.file_handle) number(s.key("handle"), *job.file_handle);
        if (!job.station.empty()) quoted(s.key("station"), job.station, "a station");
        s.end();
    }
    m.end();
}

// `indent` is the column at which the queue's own braces stand; the lists inside it open at
// `indent` + 2 and their items stand at `indent` + 4.
void print_queue(std::string& out, const World& world, const fileserver::QueueState& q,
                 int indent) {
    Members m(out, indent);
    quoted(m.key("name"), q.name, "a queue's name");
    // The ID is written even if the file had none, so the queue keeps it on the next load, where
    // it is reserved before users are added.
    number(m.key("id"), q.id);
    name_list(m.key("servers"), q.q_servers, "a queue's server");
    if (!q.attached.empty()) {
        // If no attached station has a name, the connection numbers go on one line. A single named
        // station is enough to switch to one entry a line, where the unnamed ones are still plain
        // numbers.
        const bool plain = std::all_of(q.attached.begin(), q.attached.end(),
                                       [](const auto& a) { return a.station.empty(); });
        std::string& out_attached = m.key("attached");
        if (plain) {
            out_attached += '[';
            for (std::size_t i = 0; i < q.attached.size(); ++i) {
                if (i) out_attached += ", ";
                number(out_attached, q.attached[i].connection);
            }
            out_attached += ']';
        } else {
            Items list(out_attached, indent + 2);
            for (const auto& a : q.attached) {
                std::string& item = list.next();
                if (a.station.empty()) {
                    number(item, a.connection);
                } else {
                    Members aj(item, indent + 4);
                    number(aj.key("connection"), a.connection);
                    quoted(aj.key("station"), a.station, "a station");
                    aj.end();
                }
            }
            list.end();
        }
    }
    Items jobs(m.key("jobs"), indent + 2);
    for (const auto& job : q.jobs) print_job(jobs.next(), world, job);
    jobs.end();
    m.end();
}

void print_server(std::string& out, const World& world, const fileserver::FileServer& server,
                  int indent) {
    Members m(out, indent);
    quoted(m.key("name"), server.name(), "a server's name");
    m.key("version") += '"' + std::to_string(server.major_version()) + "." +
                        std::to_string(server.minor_version()) + '"';
    const auto users = server.users();
    std::vector<std::string> names;
    for (const auto& u : users) names.push_back(u.name);
    name_list(m.key("users"), names, "a user's name");
    // Names and IDs come from the same `users`, so each key here also stands in the "users" list,
    // which parse_server() insists on.
    Members ids(m.key("user_ids"), indent + 2);
    for (const auto& u : users) number(ids.quoted_key(u.name, "a user's name"), u.id);
    ids.end();
    Items queues(m.key("queues"), indent + 2);
    for (const auto& q : server.queues()) print_queue(queues.next(), world, q, indent + 4);
    queues.end();
    m.end();
}

// write(2) may take only part of the text, so the loop goes on from what was taken; an interrupted
// call is repeated. A result of 0 counts as failure, as otherwise the loop might never end. `file`
// is used only in the complaint.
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

// Replaces `file` in one step: the text goes to a new file beside it, is synced, and is then
// renamed over the old one. A reader sees the old text or the new one, never a part, and a failure
// before the rename leaves the old file untouched.
void write_atomically(const stdfs::path& file, const std::string& text) {
    // The temporary file lies in the same directory because rename(2) cannot cross file systems.
    // For w/world.json the pattern is w/.world.json.XXXXXX, and mkstemp(3) writes the name it
    // chose into `temp`.
    std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw WorldError(file.string() + ": cannot create a new file: " + std::strerror(errno));
    try {
        write_all_of(fd, text, file);
        // mkstemp(3) creates the file readable by its owner only, so the usual mode is set here.
        // The sync comes before the rename; the other way round, a crash could leave the final
        // name on a file whose data had not reached the disk.
        if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)
            throw WorldError(file.string() + ": cannot sync: " + std::strerror(errno));
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        // The failure goes on to the caller once the descriptor is closed and the temporary file
        // is gone.
        throw;
    }
    ::close(fd);
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        // Saved at once because unlink(2) may change errno before the message is made.
        int e = errno;
        ::unlink(temp.c_str());
        throw WorldError(file.string() + ": cannot replace: " + std::strerror(e));
    }
    // Syncing the directory makes the rename itself last through a crash. By now the new file is
    // in place, so a directory that cannot be opened is not reported. A name without a directory
    // part uses the current one.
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

// Names are compared exactly and the first match is returned, or null when there is none. The
// world keeps ownership, so the pointer must not be used after the server is gone.
fileserver::FileServer* World::server(const std::string& name) const {
    for (const auto& s : servers)
        if (s && s->name() == name) return s.get();
    return nullptr;
}

// Only looks and changes nothing, so it can run before any step that writes. stat(2) follows
// symbolic links, so a link to a world directory or to its world.json is accepted.
void require_world(const stdfs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw WorldError(dir.string() + ": no such world directory");
    const stdfs::path file = dir / kWorldFile;
    if (::stat(file.c_str(), &st) != 0)
        throw WorldError(file.string() + ": " + std::strerror(errno) + "; " + dir.string() +
                         " is not a world, and nothing in it was changed");
    if (!S_ISREG(st.st_mode)) throw WorldError(file.string() + ": not a regular file");
}

World load_world(const stdfs::path& dir) {
    // A folder that lives only for this load, for callers that do not go on to use it themselves.
    JobFolder folder(dir);
    return load_world(dir, folder);
}

World load_world(const stdfs::path& dir, JobFolder& folder) {
    stdfs::path file = dir / kWorldFile;
    // The size is checked before the file is read, since parsing holds the whole text in memory.
    refuse_oversized_world(file);
    Parser p(file, folder);
    const json root = parse_text(p, read_file(file));
    // The top level is checked for unknown keys before anything is built. The empty place makes
    // such a complaint name only the file.
    p.object(root, "",
             {"requester", "country", "country_fails", "buffer_size", "connections", "servers",
              "faults"});
    World world;
    world.dir = dir;
    // Every top-level key is optional: a missing one leaves the default that World has, and a file
    // holding just {} loads.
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
    // Servers have to be read before the connections, because parse_connection() finds its server
    // in `world` and logs the user in there.
    if (root.contains("servers")) {
        const json& list = p.array(root["servers"], "servers");
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto server = parse_server(p, list[i], at("servers", i), dir);
            // The name is looked up before the new server is added; afterwards it would find
            // itself. Later lookups by name take the first match, so a second server of that name
            // could not be reached.
            if (world.server(server->name()))
                p.fail(at("servers", i), "server '" + server->name() + "' is listed twice");
            world.servers.push_back(std::move(server));
        }
    }
    if (root.contains("connections")) {
        const json& list = p.array(root["connections"], "connections");
        // Added one at a time, so that each connection is compared with all those listed before
        // it.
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

bool is_world_text(const std::string& text) { return is_utf8(text); }

std::string world_json(const World& world) { return world_json(world, world.servers); }

// `servers` is taken apart from the world so that another set of servers can be written with the
// world's remaining settings. Keys whose loading default would give the same value are left out in
// several places, such as an in-use byte of 255.
std::string world_json(const World& world, const Servers& servers) {
    std::string text;
    try {
        Members j(text, 0);
        quoted(j.key("requester"), requester_name(world.requester), "the requester");
        number(j.key("country"), world.country);
        if (world.country_fails) j.key("country_fails") += "true";
        if (world.buffer_size != 1024) number(j.key("buffer_size"), world.buffer_size);
        Items connections(j.key("connections"), 2);
        for (const auto& c : world.connections) {
            Members cj(connections.next(), 4);
            quoted(cj.key("server"), c.server, "a connection's server");
            quoted(cj.key("user"), c.user, "a connection's user");
            number(cj.key("number"), c.number);
            if (c.in_use != 0xFF) number(cj.key("in_use"), c.in_use);
            if (c.station_number != 0) number(cj.key("station_number"), c.station_number);
            // The login time is kept by the server, not in the connection, so it is looked up by
            // server name and connection number. Without a matching login the key is left out, and
            // loading then uses the default time.
            for (const auto& s : servers)
                if (s && s->name() == c.server)
                    for (const auto& login : s->logins())
                        if (login.connection == c.number) {
                            std::string& out = cj.key("login_time");
                            out += '[';
                            for (std::size_t i = 0; i < login.time.size(); ++i) {
                                if (i) out += ", ";
                                number(out, login.time[i]);
                            }
                            out += ']';
                        }
            cj.end();
        }
        connections.end();
        Items list(j.key("servers"), 2);
        for (const auto& s : servers) print_server(list.next(), world, *s, 4);
        list.end();
        Items faults(j.key("faults"), 2);
        for (const auto& f : world.faults) print_fault(faults.next(), f, 4);
        faults.end();
        j.end();
    } catch (const NotUtf8& e) {
        // quoted() could not know the file, so it is added here. The text written so far is
        // dropped with the exception, and nothing on disk has been touched.
        throw WorldError((world.dir / kWorldFile).string() + ": " + e.what +
                         " is not valid UTF-8 text; the world was not saved");
    }
    text += '\n';
    return text;
}

// The order keeps the directory usable if the save stops halfway: job files are written before
// world.json names them, and finished ones go only after world.json has ceased to name them. A
// stop in between can leave a file too many but not one too few. A world without a directory is
// not saved.
void save_world(const World& world) {
    if (world.dir.empty()) return;
    // Built-in job files get their bytes on disk, under the name they carry.
    for (const auto& s : world.servers)
        for (const auto& q : s->queues())
            for (const auto& job : q.jobs) {
                // Jobs without bytes in memory already have their file on disk.
                if (!job.info.contents) continue;
                stdfs::path file = world.dir / job.info.file;
                // The error is not looked at here: if the folder could not be made,
                // write_atomically() fails to create its file in it and reports that.
                std::error_code ec;
                stdfs::create_directories(file.parent_path(), ec);
                std::string bytes(job.info.contents->begin(), job.info.contents->end());
                write_atomically(file, bytes);
            }
    write_atomically(world.dir / kWorldFile, world_json(world));
    remove_finished_files(world.dir, world.servers);
}

// Must be called only after the state without these jobs has been written, as save_world() does;
// otherwise a crash could leave world.json naming a file that is gone.
void remove_finished_files(const stdfs::path& dir, const Servers& servers) {
    // The saved state no longer names the finished jobs: now their files go.
    std::optional<JobFolder> folder;
    for (const auto& s : servers)
        for (const auto& file : s->take_finished_files()) {
            try {
                // The folder is opened at the first finished file, so a world that has none never
                // needs it. It is then used again for the files of all servers.
                if (!folder) folder.emplace(dir);
            } catch (const WorldError&) {
                return;  // files/ is no folder of the world's own: nothing in it goes
            }
            folder->remove(file);
        }
}

// The world has no directory yet, so save_world() does nothing with it until `dir` is set. The
// job's text is held in memory until that save puts it on disk.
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
    // The size of the array counts the closing NUL of the literal; subtracting 1 keeps it out of
    // the job.
    job.contents = std::vector<uint8_t>(kDemoJobText, kDemoJobText + sizeof kDemoJobText - 1);
    server->add_job("PRINTQ_0", job);
    // Connection 5 of ALICE must agree with the entry added to world.connections below, as
    // parse_connection() would ensure for a loaded world. The user has to be added before the
    // login.
    server->login(5, "ALICE");
    world.servers.push_back(std::move(server));
    world.connections.push_back(ConnectionConfig{"FS1", "ALICE", 5});
    return world;
}

}  // namespace ws
