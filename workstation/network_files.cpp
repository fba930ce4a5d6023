// DOS handles on files that a file server holds open: reads become NCP 72
// requests of at most the world's buffer size, a close sends NCP 66.
#include <algorithm>
#include <array>
#include <cstring>

#include "port/dos_errors.h"
#include "workstation/dos_services.h"

namespace ws {

namespace {

constexpr uint8_t kCloseFile = 66;
constexpr uint8_t kInvalidFileHandle = 0x88;
constexpr uint16_t kDefaultBufferSize = 1024;

}  // namespace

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

bool DosServices::read_network_file(NetworkFile& file, uint8_t* out, uint16_t count,
                                    uint16_t& done, uint16_t& error) {
    const uint16_t chunk = world_.buffer_size ? world_.buffer_size : kDefaultBufferSize;
    const NcpTransport::FileReads reads =
        transport_.read_file(file.connection, file.handle, file.position, std::span(out, count), chunk);
    if (reads.refused) {
        error = reads.completion == kInvalidFileHandle ? port::DOS_INVALID_HANDLE
                                                       : port::DOS_ACCESS_DENIED;
        return false;
    }
    done = static_cast<uint16_t>(reads.bytes);
    file.position += done;
    return true;
}

void DosServices::close_network_file(const NetworkFile& file) {
    std::array<uint8_t, 7> request{};
    std::copy(file.handle.begin(), file.handle.end(), request.begin() + 1);
    transport_.request(file.connection, kCloseFile, request);
}

}  // namespace ws
