// A simulated file server: NCP request bytes in, completion code and reply
// bytes out, for a connection number.
#ifndef NW_FILESERVER_FILE_SERVER_H
#define NW_FILESERVER_FILE_SERVER_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fs {

struct Reply {
    uint8_t completion = 0;
    std::vector<uint8_t> data;
};

class FileServer {
public:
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
