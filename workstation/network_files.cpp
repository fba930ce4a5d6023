// DOS handles on files that a file server holds open: a close sends NCP 66
// (a read's NCP 72 requests are made in dos_services.h).
#include <algorithm>
#include <array>
#include <cstring>

#include "fileserver/file_requests.h"
#include "fileserver/ncp_functions.h"
#include "port/dos_errors.h"
#include "workstation/dos_services.h"

namespace ws {

uint16_t DosServices::open_network_file(std::size_t connection, const uint8_t* server_handle,
                                        uint8_t access, uint32_t size, uint16_t& error) {
    NetworkFile f;
    f.connection = connection;
    std::memcpy(f.handle.data(), server_handle, f.handle.size());
    f.access = access;
    f.size = size;
    const std::optional<uint16_t> h = handles_.add(f);
    if (!h) {
        error = port::DOS_TOO_MANY_OPEN_FILES;
        return 0;
    }
    return *h;
}

void DosServices::close_network_file(const NetworkFile& file) {
    transport_.request(file.connection, fileserver::ncp::kCloseFile,
                       fileserver::encode_close_request(file.handle));
}

}  // namespace ws
