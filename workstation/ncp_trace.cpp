#include "workstation/ncp_trace.h"

#include <pcap/pcap.h>
#include <sys/time.h>

#include <stdexcept>
#include <string>

namespace ws {

namespace {
constexpr int kSnapLength = 65535;
}

NcpTrace::NcpTrace(const std::filesystem::path& file) {
    handle_ = pcap_open_dead(DLT_EN10MB, kSnapLength);
    if (!handle_) throw std::runtime_error("cannot start a packet trace");
    dumper_ = pcap_dump_open(handle_, file.c_str());
    if (!dumper_) {
        const std::string why = pcap_geterr(handle_);
        pcap_close(handle_);
        handle_ = nullptr;
        throw std::runtime_error("cannot write trace " + file.string() + ": " + why);
    }
}

NcpTrace::~NcpTrace() { close(); }

void NcpTrace::write(std::span<const uint8_t> frame) {
    if (!dumper_) return;
    pcap_pkthdr header{};
    gettimeofday(&header.ts, nullptr);
    header.caplen = static_cast<bpf_u_int32>(frame.size());
    header.len = static_cast<bpf_u_int32>(frame.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, frame.data());
    if (pcap_dump_flush(dumper_) != 0) failed_ = true;
}

bool NcpTrace::close() {
    if (dumper_) {
        if (pcap_dump_flush(dumper_) != 0) failed_ = true;
        pcap_dump_close(dumper_);
    }
    dumper_ = nullptr;
    if (handle_) pcap_close(handle_);
    handle_ = nullptr;
    return !failed_;
}

}  // namespace ws
