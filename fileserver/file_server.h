// A simulated file server: NCP request bytes in, completion code and reply
// bytes out, for a connection number.
#ifndef NW_FILESERVER_FILE_SERVER_H
#define NW_FILESERVER_FILE_SERVER_H

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace fs {

struct Reply {
    uint8_t completion = 0;
    std::vector<uint8_t> data;
};

// A job as it is put into a queue; its bytes stay in `file` on disk.
struct JobSpec {
    uint32_t number = 0;
    std::filesystem::path file;
    uint16_t type = 0;
    std::string description;
    std::string client;  // bindery user who queued it
};

class FileServer {
public:
    FileServer(std::string name, uint8_t major_version, uint8_t minor_version);

    // Building the bindery; each returns the new object's ID.
    uint32_t add_user(const std::string& name);
    uint32_t add_queue(const std::string& name, const std::vector<std::string>& q_servers);
    void add_job(const std::string& queue, const JobSpec& job);

    const std::string& name() const;
    uint8_t major_version() const;
    uint8_t minor_version() const;

    // The workstation's connection `connection` is logged in as bindery object `user`.
    void login(uint16_t connection, const std::string& user);

    // One NCP request: `function` and the bytes after the NCP header (for
    // function 23 they start with the 2-byte length and the subfunction).
    Reply handle(uint16_t connection, uint8_t function, std::span<const uint8_t> request);
};

}  // namespace fs

#endif
