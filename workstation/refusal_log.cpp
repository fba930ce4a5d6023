#include "workstation/refusal_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "workstation/program_name.h"

namespace ws {

namespace {

struct Named {
    uint8_t code;
    const char* name;
};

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

constexpr Named kFunctions[] = {
    {66, "close file"},
    {72, "read from file"},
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

template <std::size_t N>
const char* name_in(const Named (&table)[N], uint8_t code) {
    for (const auto& n : table)
        if (n.code == code) return n.name;
    return nullptr;
}

bool wanted() {
    static const bool on = [] {
        const char* v = std::getenv("NWLOG");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return on;
}

}  // namespace

std::string request_name(uint8_t function, std::span<const uint8_t> request) {
    std::string text = std::to_string(function);
    const char* name = nullptr;
    if (function == 23 && request.size() >= 3) {
        text += '/';
        text += std::to_string(request[2]);
        name = name_in(kSubfunctions, request[2]);
    } else if (function != 23) {
        name = name_in(kFunctions, function);
    }
    return text + " " + (name ? name : "unknown request");
}

const char* completion_name(uint8_t completion) {
    const char* name = name_in(kCompletions, completion);
    return name ? name : "unknown";
}

std::string refusal_line(uint8_t function, std::span<const uint8_t> request, uint8_t completion) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", completion);
    return "NCP " + request_name(function, request) + " refused: completion " + code + " " +
           completion_name(completion);
}

void log_refusal(uint8_t function, std::span<const uint8_t> request, uint8_t completion) {
    if (!wanted()) return;
    std::fprintf(stderr, "%s: %s\n", program_name(),
                 refusal_line(function, request, completion).c_str());
}

}  // namespace ws
