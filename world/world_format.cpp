// world.json written straight from the state, by hand: objects one key a
// line, so that a saved world reads as the documentation shows it.
#include "world/world.h"
#include "world/world_keys.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace nwworld {

namespace {

const char* requester_name(RequesterKind kind) {
    for (const auto& r : kRequesters)
        if (r.kind == kind) return r.name;
    // A kind that kRequesters does not list is written as "shell".
    return "shell";
}

// world.json's layout: objects one key a line, indented by two; arrays of
// plain values, and each job, on one line, so that a long queue stays short
// to write and easy to read. The text is written straight from the state,
// a space after each comma and colon on one line.

// Whether `text` is well-formed UTF-8, as JSON text must be.
bool is_utf8(const std::string& text) {
    // Read as unsigned bytes: where char is signed, a byte such as 0xC3 would be negative and pass
    // for ASCII in the test below 0x80.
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
        // The first byte tells how many follow. 0xC0 and 0xC1 could only begin overlong forms of
        // ASCII, so two-byte sequences start at 0xC2.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            // After 0xE0 a second byte below 0xA0 would spell a value under 0x800, which has a
            // shorter form. The 0x90 limit after 0xF0 does the same for values under 0x10000, and
            // 0x8F after 0xF4 stops at U+10FFFF.
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            // A continuation byte with no first byte before it ends up here, as do 0xC0, 0xC1 and
            // 0xF5 to 0xFF.
            return false;
        }
        // i + more is the index of the sequence's last byte. For the two bytes E2 82, i is 0, more
        // is 2 and n is 2, so the cut-off sequence is refused before b is read past its end.
        if (i + more >= n) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const unsigned next = b[i + k];
            // Only the byte right after the first has a narrowed range; the later ones take the
            // full 0x80 to 0xBF.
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
    // Checked before anything of the string is appended. The exception carries `what`, which
    // becomes the subject of the error message, so callers pass a phrase such as "a queue's name".
    if (!is_utf8(text)) throw NotUtf8{what};
    out += '"';
    // Runs of characters that stand for themselves go in at once.
    auto plain = [](char c) {
        // Without the cast, bytes of multi-byte characters would be negative where char is signed,
        // count as control characters and be escaped one by one. As it is, they are copied
        // unchanged.
        return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\';
    };
    std::size_t from = 0;
    // Each round copies a plain run and then escapes the one character that ended it. For a"b the
    // first round appends a and \" and sets `from` to 2; the second appends b and stops at the end
    // of the text.
    while (from < text.size()) {
        std::size_t to = from;
        while (to < text.size() && plain(text[to])) ++to;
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

// Takes an unsigned value, so callers must pass nothing negative: -1 would come out as
// 18446744073709551615.
void number(std::string& out, uint64_t value) { out += std::to_string(value); }

// The members of one object, one a line at `indent` + 2, or on one line.
class Members {
public:
    // The brace goes out at once, so an object must be created exactly where its text belongs.
    // Nothing closes it on destruction: end() has to be called, and for a nested object before the
    // outer one starts its next member, since both append to the same string.
    Members(std::string& out, int indent, bool one_line = false)
        : out_(out), indent_(indent), one_line_(one_line) {
        out_ += '{';
    }
    // Starts the member `key`; its value follows.
    std::string& key(const char* key) {
        // The comma is written ahead of each member but the first, so none trails after the last.
        // The key itself goes in unescaped, which suits only fixed names; keys taken from the
        // world's data go through quoted_key().
        if (!first_) out_ += one_line_ ? ", " : ",";
        if (!one_line_) out_.append("\n").append(static_cast<std::size_t>(indent_ + 2), ' ');
        first_ = false;
        out_ += '"';
        out_ += key;
        out_ += "\": ";
        return out_;
    }
    // For a key that is data, such as a user's name: escaped and checked like a value, with `what`
    // naming it in the error.
    std::string& quoted_key(const std::string& key, const char* what) {
        if (!first_) out_ += one_line_ ? ", " : ",";
        if (!one_line_) out_.append("\n").append(static_cast<std::size_t>(indent_ + 2), ' ');
        first_ = false;
        quoted(out_, key, what);
        out_ += ": ";
        return out_;
    }
    void end() {
        // An object that got no member closes on the same line, as {}.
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
        // Unlike Members, this has no one-line form: each item starts a new line, and an array
        // without items stays [].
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

void name_list(std::string& out, const std::vector<std::string>& names, const char* what) {
    out += '[';
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        quoted(out, names[i], what);
    }
    out += ']';
}

// "23/135" or "72": the function and subfunction an NCP fault matches.
std::string ncp_call(const Fault& f) {
    std::string call = std::to_string(f.function);
    if (f.subfunction) call.append("/").append(std::to_string(*f.subfunction));
    return call;
}

void print_fault(std::string& out, const Fault& f, int indent) {
    Members m(out, indent);
    // Each kind writes only the fields that apply to it. A new kind needs a case here, or it would
    // be saved as an empty object.
    switch (f.kind) {
        case Fault::Kind::Ncp:
            quoted(m.key("ncp"), ncp_call(f), "a fault");
            // A call that kills the process gives no answer, so `kill` takes the place of
            // `completion` and the two are not written together.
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
            // This fault is placed by a count of bytes, not of calls, so `nth` is not written; the
            // same goes for HostWrite.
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
        case Fault::Kind::HostSync:
            m.key("host") += f.kind == Fault::Kind::HostClose ? "\"close\"" : "\"sync\"";
            number(m.key("nth"), f.nth);
            number(m.key("errno"), f.host_error);
            break;
    }
    m.end();
}

// A job file's name as world.json gives it: relative to the world directory.
std::string relative_file(const World& world, const fileserver::JobSpec& job) {
    // Built-in files already carry a name relative to the world, which save_world joins to the
    // directory. The demo world has no directory, and an absolute and a relative path cannot be
    // related by their text alone; in these cases the name is written as it stands.
    if (job.contents || world.dir.empty() || job.file.is_relative() != world.dir.is_relative())
        return job.file.generic_string();
    // The common case, a plain name below the directory, without taking paths apart.
    const std::string& dir = world.dir.native();
    const std::string& file = job.file.native();
    // With the directory /w, the file /w/files/1 gives files/1. The slash test keeps /w2/x from
    // passing as a file in /w. Names with dot components, doubled slashes or a trailing slash
    // after the directory are left to the general way below.
    if (file.size() > dir.size() + 1 && file.compare(0, dir.size(), dir) == 0 &&
        file[dir.size()] == '/' && dir.back() != '/' &&
        file.find("/./", dir.size()) == std::string::npos &&
        file.find("/../", dir.size()) == std::string::npos &&
        file.find("//", dir.size()) == std::string::npos && file.back() != '/' &&
        !file.ends_with("/.") && !file.ends_with("/.."))
        return file.substr(dir.size() + 1);
    // Works on the text of the paths only, without touching the disk or following links; a file
    // outside the directory comes out with leading ".." parts.
    return job.file.lexically_relative(world.dir).generic_string();
}

// The job's in_service, which a station holds.
void print_in_service(std::string& out, const fileserver::JobState& job) {
    Members s(out, 0, true);
    // `serviced_by` must hold a value: print_job tests it first, and stations_json counts on
    // station_state() for it.
    number(s.key("connection"), *job.serviced_by);
    if (job.file_handle) number(s.key("handle"), *job.file_handle);
    if (!job.station.empty()) quoted(s.key("station"), job.station, "a station");
    s.end();
}

// A queue's attached stations.
void print_attached(std::string& out_attached, const fileserver::QueueState& q, int indent) {
    // When no attachment names a station, the list is plain connection numbers on one line, as [3,
    // 7]. One named station is enough to switch to an item a line, where those without a station
    // still stand as bare numbers.
    const bool plain = std::all_of(q.attached.begin(), q.attached.end(),
                                   [](const auto& a) { return a.station.empty(); });
    if (plain) {
        out_attached += '[';
        for (std::size_t i = 0; i < q.attached.size(); ++i) {
            if (i) out_attached += ", ";
            number(out_attached, q.attached[i].connection);
        }
        out_attached += ']';
        return;
    }
    // `indent` is that of the queue's object. Its keys stand two further in, so the list takes
    // indent + 2, which puts the closing bracket under its key and the items two deeper.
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

void print_job(std::string& out, const World& world, const fileserver::JobState& job,
               StationState stations) {
    Members m(out, 0, true);
    number(m.key("number"), job.info.number);
    quoted(m.key("file"), relative_file(world, job.info), "a job's file name");
    number(m.key("type"), job.info.type);
    quoted(m.key("description"), job.info.description, "a job's description");
    quoted(m.key("client"), job.info.client, "a job's client");
    if (job.info.hold) m.key("hold") += "true";
    // Left out of world.json's text, so that a change in the stations' state alone leaves that
    // text as it was and save_texts has no synced write to make for it.
    if (job.serviced_by && stations == StationState::Included)
        print_in_service(m.key("in_service"), job);
    m.end();
}

void print_queue(std::string& out, const World& world, const fileserver::QueueState& q,
                 int indent, StationState stations) {
    Members m(out, indent);
    quoted(m.key("name"), q.name, "a queue's name");
    number(m.key("id"), q.id);
    name_list(m.key("servers"), q.q_servers, "a queue's server");
    // The same split as for a job's in_service: with StationState::Left this goes to stations.json
    // only.
    if (!q.attached.empty() && stations == StationState::Included)
        print_attached(m.key("attached"), q, indent);
    Items jobs(m.key("jobs"), indent + 2);
    for (const auto& job : q.jobs) print_job(jobs.next(), world, job, stations);
    jobs.end();
    m.end();
}

void print_server(std::string& out, const World& world, const fileserver::FileServer& server,
                  int indent, StationState stations) {
    Members m(out, indent);
    quoted(m.key("name"), server.name(), "a server's name");
    // Written as a string because as a JSON number 3.10 would equal 3.1.
    m.key("version") += '"' + std::to_string(server.major_version()) + "." +
                        std::to_string(server.minor_version()) + '"';
    const auto users = server.users();
    std::vector<std::string> names;
    for (const auto& u : users) names.push_back(u.name);
    name_list(m.key("users"), names, "a user's name");
    // The users appear twice: as a list of names, and here as an object from name to id. Both come
    // from the one `users` listing taken above, so they agree in content and order.
    Members ids(m.key("user_ids"), indent + 2);
    for (const auto& u : users) number(ids.quoted_key(u.name, "a user's name"), u.id);
    ids.end();
    Items queues(m.key("queues"), indent + 2);
    for (const auto& q : server.queues())
        print_queue(queues.next(), world, q, indent + 4, stations);
    queues.end();
    m.end();
}

}  // namespace

// The very check quoted() makes, so a text accepted here cannot later make a save fail for its
// encoding.
bool is_world_text(const std::string& text) { return is_utf8(text); }

std::string world_json(const World& world) { return world_json(world, world.servers); }

// The servers come from `servers`, not from `world.servers`: WorldKeeper passes settings that hold
// no servers. The text must depend on the state alone, because save_texts compares it byte for
// byte with what is on disk to decide whether to write.
std::string world_json(const World& world, const Servers& servers, StationState stations) {
    std::string text;
    try {
        Members j(text, 0);
        quoted(j.key("requester"), requester_name(world.requester), "the requester");
        number(j.key("country"), world.country);
        if (world.country_fails) j.key("country_fails") += "true";
        // Optional keys are written only when they differ from the defaults in World and
        // ConnectionConfig: 1024 here, 0xFF for in_use and 0 for station_number. A default changed
        // there has to change here too.
        if (world.buffer_size != 1024) number(j.key("buffer_size"), world.buffer_size);
        Items connections(j.key("connections"), 2);
        for (const auto& c : world.connections) {
            Members cj(connections.next(), 4);
            quoted(cj.key("server"), c.server, "a connection's server");
            quoted(cj.key("user"), c.user, "a connection's user");
            number(cj.key("number"), c.number);
            if (c.in_use != 0xFF) number(cj.key("in_use"), c.in_use);
            if (c.station_number != 0) number(cj.key("station_number"), c.station_number);
            // The login time is kept by the file server, not by the connection's settings, so it
            // is looked up by server name and connection number. Without a matching login the key
            // is left out.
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
        for (const auto& s : servers) print_server(list.next(), world, *s, 4, stations);
        list.end();
        Items faults(j.key("faults"), 2);
        for (const auto& f : world.faults) print_fault(faults.next(), f, 4);
        faults.end();
        j.end();
    } catch (const NotUtf8& e) {
        // The text is built whole in memory, and saved_texts makes both texts before save_texts
        // writes either, so a bad string leaves both files on disk as they were.
        throw WorldError((world.dir / kWorldFile).string() + ": " + e.what +
                         " is not valid UTF-8 text; the world was not saved");
    }
    text += '\n';
    return text;
}

std::string stations_json(const World& world, const Servers& servers) {
    std::string text;
    try {
        Members j(text, 0);
        Items list(j.key("servers"), 2);
        for (const auto& s : servers) {
            const auto queues = s->station_state();
            // A server without stations' state is skipped, so when none has any the text equals
            // no_stations_json(). save_texts relies on that to write no stations.json for a world
            // that never had one.
            if (queues.empty()) continue;
            Members sj(list.next(), 4);
            quoted(sj.key("name"), s->name(), "a server's name");
            Items qs(sj.key("queues"), 6);
            for (const auto& q : queues) {
                Members qj(qs.next(), 8);
                quoted(qj.key("name"), q.name, "a queue's name");
                // The queue's object is at 8, so its keys stand at 10 and the attached stations,
                // when listed one a line, at 12.
                if (!q.attached.empty()) print_attached(qj.key("attached"), q, 8);
                Items jobs(qj.key("jobs"), 10);
                for (const auto& job : q.jobs) {
                    // Only the number and who services the job; its file, type and the rest stand
                    // in world.json.
                    Members m(jobs.next(), 0, true);
                    number(m.key("number"), job.info.number);
                    print_in_service(m.key("in_service"), job);
                    m.end();
                }
                jobs.end();
                qj.end();
            }
            qs.end();
            sj.end();
        }
        list.end();
        j.end();
    } catch (const NotUtf8& e) {
        throw WorldError((world.dir / kStationsFile).string() + ": " + e.what +
                         " is not valid UTF-8 text; the world was not saved");
    }
    text += '\n';
    return text;
}

SavedTexts saved_texts(const World& config, const Servers& servers) {
    // The two texts complement each other: what StationState::Left drops from the first, the
    // attached stations and the jobs in service, is what the second holds.
    return SavedTexts{world_json(config, servers, StationState::Left), stations_json(config, servers)};
}

}  // namespace nwworld
