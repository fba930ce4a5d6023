// Print queues and their jobs: the queue server requests in the older format
// (2-byte job numbers high byte first, 256-byte job entries) and the newer
// one (4-byte numbers low byte first, the 270-byte job record).
#ifndef NW_FILESERVER_QUEUES_H
#define NW_FILESERVER_QUEUES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fileserver/records.h"
#include "fileserver/wire.h"

namespace fileserver {

struct ServerState;

struct Job {
    JobSpec info;
    std::optional<uint16_t> serviced_by;
    std::optional<uint32_t> file_handle;  // 4-byte form of the handle handed out at service
    std::string station;                  // the station of `serviced_by` that took it
};

struct Queue {
    uint32_t id = 0;                   // its bindery object
    std::vector<Job> jobs;             // in queue order
    std::vector<Attachment> attached;  // stations attached as queue servers
    uint32_t highest_number = 0;       // no job ever added had a higher number
};

// Servers from 2.0 up to 3.10 know only the older queue requests, whose job
// numbers are 16 bits: such a server holds no job numbered above 65535.
inline bool knows_newer_queue_requests(uint16_t version_number) {
    return version_number < 2000 || version_number >= 3110;
}
constexpr uint32_t kHighestOlderJobNumber = 0xFFFF;

// True for the subfunctions this file answers (0x6B to 0x87 as listed).
bool is_queue_request(uint8_t subfunction);
// True for the subfunctions of the newer format (0x79 and up).
inline bool is_newer_queue_request(uint8_t subfunction) { return subfunction >= 0x79; }

// One queue request; `in` holds the parameters after the subfunction byte.
Reply handle_queue_request(ServerState& server, const Attachment& caller, uint8_t subfunction,
                           wire::Reader& in);

// True for the subfunctions that change a queue when they succeed.
bool is_changing_queue_request(uint8_t subfunction);

// Puts back every job `station` services in `queue`, closing its file.
void put_back_jobs(ServerState& server, Queue& queue, const Attachment& station);

// The job file name a job entry shows.
std::string job_file_name(uint32_t job_number);

}  // namespace fileserver

#endif
