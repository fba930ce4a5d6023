/*
 * Names a station after its process, "PID:START:BOOT" with "/N" added for a served one, and tells
 * from such a name whether that process has ended. this_station() builds the name once from /proc.
 * station_gone() takes a name apart and compares its boot and start time with what /proc says now,
 * since a process number alone can be given out again.
 */
#include "world/station.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

namespace nwworld {

namespace {

struct ProcessStart {
    char state = '?';
    uint64_t start = 0;
};

// The whole of /proc/PID/stat, read with read(2): a process that ends while
// it is read makes the read fail (ESRCH), which is an answer, not an error.
std::string read_stat(long pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A failed read drops what came before it, so that process_start sees no process
            // instead of half a line.
            if (n < 0) text.clear();
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The state and start time of process `pid`, from /proc/PID/stat.
std::optional<ProcessStart> process_start(long pid) {
    const std::string text = read_stat(pid);
    // The command name in parentheses may hold anything; the fields follow the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    ProcessStart p;
    std::string skip;
    fields >> p.state;
    // The state just read is field 3. Skipping fields 4 to 21 leaves the start time, field 22, as
    // the next one.
    for (int field = 4; field < 22; ++field) fields >> skip;  // ppid .. itrealvalue
    if (!(fields >> p.start)) return std::nullopt;
    return p;
}

std::string boot_id() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id.empty() ? "unknown" : id;
}

const std::string& this_boot() {
    // Read once, since the id stays the same until the system starts again.
    static const std::string id = boot_id();
    return id;
}

struct StationParts {
    long pid = 0;
    uint64_t start = 0;
    std::string boot;
};

// A station's number after the process: "/N", from 1.
bool served_number(const std::string& text) {
    // No leading zero, so each number has one spelling and 0 itself is refused.
    if (text.empty() || text.size() > 9 || text[0] == '0') return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::optional<StationParts> parse(std::string station) {
    if (const std::size_t slash = station.find('/'); slash != std::string::npos) {
        if (!served_number(station.substr(slash + 1))) return std::nullopt;
        // The number is checked and then dropped, because a served station lives as long as its
        // process: "12:345:ab/3" goes on as "12:345:ab".
        station.resize(slash);
    }
    const std::size_t a = station.find(':');
    const std::size_t b = a == std::string::npos ? a : station.find(':', a + 1);
    // All three parts must be there and hold something: "12:345", ":345:ab", "12::ab" and
    // "12:345:" are refused.
    if (b == std::string::npos || a == 0 || b == a + 1 || b + 1 >= station.size())
        return std::nullopt;
    auto digits = [&](std::size_t from, std::size_t to) {
        // Eighteen digits fit a 64-bit integer, so the conversions below do not overflow.
        if (to - from > 18) return false;
        for (std::size_t i = from; i < to; ++i)
            if (!std::isdigit(static_cast<unsigned char>(station[i]))) return false;
        return true;
    };
    if (!digits(0, a) || !digits(a + 1, b)) return std::nullopt;
    for (std::size_t i = b + 1; i < station.size(); ++i) {
        const auto c = static_cast<unsigned char>(station[i]);
        // Hexadecimal digits and dashes are what a boot id is written in.
        if (!std::isxdigit(c) && c != '-') return std::nullopt;
    }
    return StationParts{std::stol(station.substr(0, a)),
                        std::stoull(station.substr(a + 1, b - a - 1)), station.substr(b + 1)};
}

}  // namespace

const std::string& this_station() {
    static const std::string station = [] {
        const long pid = static_cast<long>(::getpid());
        const auto p = process_start(pid);
        return std::to_string(pid) + ":" + std::to_string(p ? p->start : 0) + ":" + this_boot();
    }();
    return station;
}

std::string served_station(unsigned number) {
    return this_station() + "/" + std::to_string(number);
}

bool is_station_name(const std::string& station) { return parse(station).has_value(); }

bool station_gone(const std::string& station) {
    const auto parts = parse(station);
    // A name that cannot be parsed counts as gone. So does one from another boot, whose processes
    // have all ended, and its number is not looked up.
    if (!parts || parts->boot != this_boot()) return true;
    const auto p = process_start(parts->pid);
    // If the name says 12:345 and process 12 now has start time 900, the number was reused and the
    // station is gone. A zombie (Z) or dead (X) process has ended too, though /proc may still list
    // it.
    return !p || p->start != parts->start || p->state == 'Z' || p->state == 'X';
}

}  // namespace nwworld
