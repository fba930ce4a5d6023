/*
 * Turns request bytes and completion codes into readable lines and decides which of them reach
 * stderr. Constant tables supply the names, and small parsers take length-prefixed names off the
 * front of a request, each giving up when the bytes run short. refusal_line() joins these pieces,
 * and log_refusal() prints the result only when NWLOG asks for it. RunLog::log_answer() counts an
 * answer before it calls log_notable_answer(), and that count also decides at the run's end
 * whether no_request_line() is due.
 */
#include "workstation/refusal_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fileserver/ncp_functions.h"
#include "world/program_name.h"
#include "world/world.h"

namespace ws {

namespace {

struct Named {
    uint8_t code;
    const char* name;
};

// Keyed by the third byte of a kServices request, which is why request_name() needs at least three
// bytes before it looks here.
constexpr Named kSubfunctions[] = {
    {0x11, "get file server information"},
    {0x16, "get connection information (older)"},
    {0x1C, "get connection information"},
    {0x35, "get bindery object ID"},
    {0x41, "add bindery object to set"},
    {0x42, "delete bindery object from set"},
    {0x6B, "get queue job list (older)"},
    {0x6C, "read queue job entry (older)"},
    {0x6F, "attach queue server to queue"},
    {0x70, "detach queue server from queue"},
    {0x71, "service queue job (older)"},
    {0x72, "finish servicing queue job (older)"},
    {0x73, "abort servicing queue job (older)"},
    {0x78, "get queue job file size (older)"},
    {0x7A, "read queue job entry"},
    {0x7C, "service queue job"},
    {0x81, "get queue job list"},
    {0x83, "finish servicing queue job"},
    {0x84, "abort servicing queue job"},
    {0x87, "get queue job file size"},
};

// Consulted only for functions other than kServices; one that is not listed still prints its
// number, followed by "unknown request".
constexpr Named kFunctions[] = {
    {fileserver::ncp::kCloseFile, "close file"},
    {fileserver::ncp::kReadFromFile, "read from file"},
};

constexpr Named kCompletions[] = {
    {0x88, "invalid file handle"},
    {0x93, "no read privilege"},
    {0x96, "server out of memory"},
    {0x99, "directory full"},
    {0xD0, "queue error"},
    {0xD1, "no such queue"},
    {0xD2, "no queue server"},
    {0xD3, "no queue rights"},
    {0xD4, "queue full"},
    {0xD5, "no queue job"},
    {0xD6, "no job rights"},
    {0xD7, "queue servicing"},
    {0xD8, "queue not active"},
    {0xD9, "station not a server"},
    {0xDA, "queue halted"},
    {0xDB, "too many queue servers"},
    {0xE8, "write to group"},
    {0xE9, "member already exists"},
    {0xEA, "no such member"},
    {0xEB, "not a set property"},
    {0xEC, "no such set"},
    {0xEF, "illegal name"},
    {0xF0, "wildcard not allowed"},
    {0xF8, "no property write privilege"},
    {0xFB, "no such property or unknown request"},
    {0xFC, "no such object"},
    {0xFD, "bad station number"},
    {0xFE, "bindery locked"},
    {0xFF, "failure"},
};

// The array's size is deduced, so a table can gain rows without a count to update. A code that is
// not found gives nullptr, which callers must replace before they add it to a string.
template <std::size_t N>
const char* name_in(const Named (&table)[N], uint8_t code) {
    for (const auto& n : table)
        if (n.code == code) return n.name;
    return nullptr;
}

// A bindery name in a request: its length byte, then the name.
bool take_name(std::span<const uint8_t>& rest, std::string& name) {
    // The empty test has to come first, since it guards the read of the length byte. A length of 5
    // needs 6 bytes in all; with fewer, `rest` and `name` stay as they were.
    if (rest.empty() || rest.size() < 1u + rest[0]) return false;
    name.assign(reinterpret_cast<const char*>(rest.data() + 1), rest[0]);
    // Steps past the length byte and the name, so that the next take starts at the following
    // field.
    rest = rest.subspan(1u + rest[0]);
    return true;
}

// An object type, high byte first, then its name: "queue PRINTQ_0".
bool take_object(std::span<const uint8_t>& rest, std::string& object) {
    if (rest.size() < 2) return false;
    // The bytes 00 03 give 0x0003, a "queue"; read the other way round they would give 0x0300 and
    // print as a bare object number.
    const uint16_t type = static_cast<uint16_t>(rest[0] << 8 | rest[1]);
    rest = rest.subspan(2);
    std::string name;
    // By now the type bytes are already taken off `rest`, so after a failure the caller cannot go
    // on parsing from it.
    if (!take_name(rest, name)) return false;
    const char* kind = type == 0x0001 ? "user" : type == 0x0003 ? "queue" : nullptr;
    // The longest text, such as "object 0x0004", is 13 characters and a terminator, which fits.
    char other[16];
    std::snprintf(other, sizeof other, "object 0x%04X", type);
    object = std::string(kind ? kind : other) + " " + name;
    return true;
}

// The names a bindery request asked for, " (queue NOQUEUE)", or "" for
// other requests and for one too short to hold them.
std::string asked_names(uint8_t function, std::span<const uint8_t> request) {
    // The size test protects both subspan(3) and the read of request[2] below.
    if (function != fileserver::ncp::kServices || request.size() < 3) return "";
    std::span<const uint8_t> rest = request.subspan(3);
    std::string object, property, member;
    switch (request[2]) {
        case 0x35:  // get bindery object ID
            if (!take_object(rest, object)) return "";
            return " (" + object + ")";
        case 0x41:  // add bindery object to set
        case 0x42:  // delete bindery object from set
            // The fields lie in the order object, property, member, and || evaluates from left to
            // right, so each take starts where the one before stopped. The line printed puts the
            // member first.
            if (!take_object(rest, object) || !take_name(rest, property) ||
                !take_object(rest, member))
                return "";
            return " (" + member + " in " + property + " of " + object + ")";
        default: return "";
    }
}

const char* requester_name(nwworld::RequesterKind kind) {
    switch (kind) {
        case nwworld::RequesterKind::Shell: return "the shell";
        case nwworld::RequesterKind::Vlm: return "the VLM requester";
        case nwworld::RequesterKind::Both: return "the shell and the VLM requester";
        case nwworld::RequesterKind::BothNoProbe:
            return "the shell and the VLM requester (not probed)";
        case nwworld::RequesterKind::None: return "none";
    }
    return "none";
}

}  // namespace

bool nwlog_wanted() {
    // The environment is read again at each call. Only exactly "0" turns the lines off, so "00"
    // leaves them on.
    const char* v = std::getenv("NWLOG");
    return v && *v && std::strcmp(v, "0") != 0;
}

std::string request_name(uint8_t function, std::span<const uint8_t> request) {
    std::string text = std::to_string(function);
    const char* name = nullptr;
    if (function == fileserver::ncp::kServices && request.size() >= 3) {
        text += '/';
        text += std::to_string(request[2]);
        name = name_in(kSubfunctions, request[2]);
    } else if (function != fileserver::ncp::kServices) {
        // A kServices request too short to hold a subfunction skips both tables and is named
        // "unknown request" after its bare number.
        name = name_in(kFunctions, function);
    }
    return text + " " + (name ? name : "unknown request");
}

const char* completion_name(uint8_t completion) {
    const char* name = name_in(kCompletions, completion);
    return name ? name : "unknown";
}

namespace {

// For a service request that found no job: the job type it asked for,
// " of type 0" (the older format sends it high byte first), so that the line
// does not read as if the queue were empty.
std::string asked_job_type(uint8_t function, std::span<const uint8_t> request,
                           uint8_t completion) {
    constexpr uint8_t kNoQueueJob = 0xD5, kServiceOlder = 0x71, kServiceNewer = 0x7C;
    // The job type lies in bytes 7 and 8, hence at least 9 bytes.
    if (function != fileserver::ncp::kServices || completion != kNoQueueJob || request.size() < 9)
        return "";
    uint16_t type = 0;
    // The bytes 00 05 mean type 5 in the older request; the newer one sends the same type as 05
    // 00.
    if (request[2] == kServiceOlder)
        type = static_cast<uint16_t>(request[7] << 8 | request[8]);
    else if (request[2] == kServiceNewer)
        type = static_cast<uint16_t>(request[8] << 8 | request[7]);
    else
        return "";
    // 0xFFFF stands for any job type, so it is put into words rather than printed as 65535.
    return type == 0xFFFF ? " of any type" : " of type " + std::to_string(type);
}

}  // namespace

std::string refusal_line(uint8_t function, std::span<const uint8_t> request, uint8_t completion) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", completion);
    // A newer service request for type 0 that found no job ends in "refused: completion 0xD5 no
    // queue job of type 0"; asked_names() adds nothing for it.
    return "NCP " + request_name(function, request) + asked_names(function, request) +
           " refused: completion " + code + " " + completion_name(completion) +
           asked_job_type(function, request, completion);
}

std::string no_request_line(const nwworld::World& world) {
    std::string line = "no request reached a file server: ";
    // Without a requester the connections are left out, even if the world lists some.
    if (world.requester == nwworld::RequesterKind::None)
        return line + "no requester is loaded (the world's requester is none)";
    line += std::string("the requester is ") + requester_name(world.requester) +
            ", with connections to ";
    if (world.connections.empty()) return line + "no server";
    for (std::size_t i = 0; i < world.connections.size(); ++i) {
        const nwworld::ConnectionConfig& c = world.connections[i];
        if (i) line += ", ";
        line += c.server + " (connection " + std::to_string(c.number) + " as " + c.user +
                (c.in_use ? ")" : ", not in use)");
    }
    return line + " only";
}

void log_refusal(uint8_t function, std::span<const uint8_t> request, uint8_t completion) {
    // Tested before refusal_line() is called, so no text is built when the lines are off.
    if (!nwlog_wanted()) return;
    std::fprintf(stderr, "%s: %s\n", nwworld::program_name(),
                 refusal_line(function, request, completion).c_str());
}

void log_local_file_refusal(const char* call, const std::string& path, int error) {
    if (!nwlog_wanted()) return;
    std::fprintf(stderr, "%s: DOS %s %s refused: %s\n", nwworld::program_name(), call, path.c_str(),
                 std::strerror(error));
}

void RunLog::say_demo_world() {
    // Does not depend on NWLOG. The flag keeps the notice to one per run, although both the first
    // answer and the run's end ask for it.
    if (!on_demo_world_ || demo_world_said_) return;
    demo_world_said_ = true;
    std::fprintf(stderr,
                 "%s: NWSTATION is not set: on the built-in demo world, which is not saved\n",
                 nwworld::program_name());
}

void RunLog::log_notable_answer(uint8_t function, std::span<const uint8_t> request,
                                uint8_t completion) {
    // The count already includes this answer, so 1 means the run's first. If that one is also
    // refused, the demo world notice comes before the refusal.
    if (answered_ == 1) say_demo_world();
    if (completion != 0) log_refusal(function, request, completion);
}

void RunLog::log_run_end(const nwworld::World& world, bool key_input_ended) {
    // A run with answered requests stays silent here unless a key was asked for after input had
    // ended.
    if (!nwlog_wanted() || (answered_ != 0 && !key_input_ended)) return;
    // Needed for a run without any answer, where log_notable_answer() never had the chance to give
    // the notice.
    say_demo_world();
    // The temporary string behind c_str() lives until the end of this full expression, so fprintf
    // can still read it.
    std::fprintf(stderr, "%s: %s\n", nwworld::program_name(),
                 key_input_ended ? kNoKeyLine : no_request_line(world).c_str());
}

}  // namespace ws
