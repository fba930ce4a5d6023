// The plain records that go in and out of the file server: replies, jobs as
// they are queued, and the server's state as a world saves it.
#ifndef NW_FILESERVER_RECORDS_H
#define NW_FILESERVER_RECORDS_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fileserver {

struct Reply {
    uint8_t completion = 0;
    std::vector<uint8_t> data;
};

// The reply to a read from a file (NCP 72) whose file bytes went straight to
// the caller's buffer instead of into reply data. With `has_data` the reply's
// data is the count (2 bytes, high first), `pad` zero bytes (1 at an odd
// offset, else 0), then the first `count` bytes of that buffer; without it
// the reply has no data (a refusal).
struct FileRead {
    uint8_t completion = 0;
    bool has_data = false;
    uint8_t pad = 0;
    uint16_t count = 0;
};

// A job as it is put into a queue; its bytes stay in `file` on disk, or, for a
// small built-in file only, in `contents`.
struct JobSpec {
    uint32_t number = 0;
    std::filesystem::path file;
    uint16_t type = 0;
    std::string description;
    std::string client;  // bindery user who queued it
    bool hold = false;   // a job on hold is never handed out for service
    std::optional<std::vector<uint8_t>> contents;
};

// Year since 1900, month, day, hour, minute, second, day of week (0 = Sunday).
using LoginTime = std::array<uint8_t, 7>;
inline constexpr LoginTime kDefaultLoginTime = {95, 6, 15, 9, 30, 0, 4};

// One station on a connection: the connection number it uses and who it is.
// Several stations may share a connection number (programs of one
// workstation); each keeps its own attachments and jobs. An empty station
// is the connection itself, for callers that name no station.
struct Attachment {
    uint16_t connection = 0;
    std::string station;
    bool operator==(const Attachment&) const = default;
};

struct UserState {
    std::string name;
    uint32_t id = 0;
};

struct JobState {
    JobSpec info;
    std::optional<uint16_t> serviced_by;  // connection servicing the job
    std::optional<uint32_t> file_handle;  // 4-byte form, while its job file is open
    std::string station;                  // the station of `serviced_by` that took it
};

struct QueueState {
    std::string name;
    uint32_t id = 0;
    std::vector<std::string> q_servers;  // members of Q_SERVERS
    std::vector<Attachment> attached;    // stations attached as queue servers
    std::vector<JobState> jobs;          // in queue order
};

struct LoginState {
    uint16_t connection = 0;
    std::string user;
    LoginTime time = kDefaultLoginTime;
};

}  // namespace fileserver

#endif
