// A libpcap file (link type Ethernet) that receives one record per NCP frame.
#ifndef NW_WORKSTATION_NCP_TRACE_H
#define NW_WORKSTATION_NCP_TRACE_H

#include <cstdint>
#include <filesystem>
#include <span>

struct pcap;
struct pcap_dumper;

namespace ws {

class NcpTrace {
public:
    // Creates or truncates `file`; throws std::runtime_error when it cannot.
    explicit NcpTrace(const std::filesystem::path& file);
    ~NcpTrace();
    NcpTrace(const NcpTrace&) = delete;
    NcpTrace& operator=(const NcpTrace&) = delete;

    // Appends one frame stamped with the time of day, and flushes it.
    void write(std::span<const uint8_t> frame);
    // Closes the file; false when some frame could not be written.
    bool close();

private:
    pcap* handle_ = nullptr;
    pcap_dumper* dumper_ = nullptr;
    bool failed_ = false;
};

}  // namespace ws

#endif
