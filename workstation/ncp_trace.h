// A pcap file (the classic format, link type Ethernet) that receives one
// record per NCP frame. It is written here, not through a packet capture
// library, so that a program that traces nothing loads no such library.
// The file stops growing at a limit (NWTRACE_LIMIT bytes, 64 MiB without it):
// the frame that would pass it and every later one are left out, and one
// line on stderr says so.
#ifndef NW_WORKSTATION_NCP_TRACE_H
#define NW_WORKSTATION_NCP_TRACE_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

namespace ws {

class NcpTrace {
public:
    // Creates or truncates `file`; throws std::runtime_error when it cannot
    // or when NWTRACE_LIMIT is not a number of bytes.
    explicit NcpTrace(const std::filesystem::path& file);
    ~NcpTrace();
    NcpTrace(const NcpTrace&) = delete;
    NcpTrace& operator=(const NcpTrace&) = delete;

    // Appends one frame stamped with the time of day, and flushes it.
    void write(std::span<const uint8_t> frame);
    // Closes the file; false when some frame could not be written.
    bool close();

private:
    std::FILE* out_ = nullptr;
    bool failed_ = false;
    std::string file_;
    uint64_t limit_ = 0;
    uint64_t size_ = 0;  // bytes in the file so far
    bool full_ = false;  // a frame was left out
};

}  // namespace ws

#endif
