#include "workstation/ncp_trace.h"

#include <pcap/pcap.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "world/program_name.h"

namespace ws {

namespace {
constexpr int kSnapLength = 65535;
constexpr uint64_t kFileHeaderSize = 24;
constexpr uint64_t kRecordHeaderSize = 16;
constexpr uint64_t kDefaultLimit = uint64_t{64} << 20;

uint64_t trace_limit() {
    const char* text = std::getenv("NWTRACE_LIMIT");
    if (!text || !*text) return kDefaultLimit;
    char* end = nullptr;
    errno = 0;
    const unsigned long long limit = std::strtoull(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != 0 || errno != 0 || limit < kFileHeaderSize)
        throw std::runtime_error(std::string("NWTRACE_LIMIT: not a number of bytes of at least ") +
                                 std::to_string(kFileHeaderSize) + ": " + text);
    return limit;
}
}  // namespace

NcpTrace::NcpTrace(const std::filesystem::path& file)
    : file_(file.string()), limit_(trace_limit()), size_(kFileHeaderSize) {
    handle_ = pcap_open_dead(DLT_EN10MB, kSnapLength);
    if (!handle_) throw std::runtime_error("cannot start a packet trace");
    // Opened here, so that the message names the file once, with the system's reason.
    std::FILE* out = std::fopen(file.c_str(), "wb");
    const int why = errno;
    if (out) dumper_ = pcap_dump_fopen(handle_, out);
    if (!dumper_) {
        // A failed pcap_dump_fopen may have closed `out` itself: it is left alone.
        const std::string reason = out ? pcap_geterr(handle_) : std::strerror(why);
        pcap_close(handle_);
        handle_ = nullptr;
        throw std::runtime_error("cannot write trace " + file.string() + ": " + reason);
    }
}

NcpTrace::~NcpTrace() { close(); }

void NcpTrace::write(std::span<const uint8_t> frame) {
    if (!dumper_ || full_) return;
    if (size_ + kRecordHeaderSize + frame.size() > limit_) {
        full_ = true;
        std::fprintf(stderr,
                     "%s: trace %s reached its limit of %llu bytes (NWTRACE_LIMIT): later frames "
                     "are not in it\n",
                     program_name(), file_.c_str(), static_cast<unsigned long long>(limit_));
        return;
    }
    size_ += kRecordHeaderSize + frame.size();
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
