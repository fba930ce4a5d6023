/*
 * Records network frames in a pcap file whose size is bounded. The constructor settles the limit
 * and buffers the file header, each write then adds a record and flushes it, and close gives the
 * verdict on all of them. A failed write does not stop the caller: it sets a flag that stays set
 * until close reports it.
 */
#include "workstation/ncp_trace.h"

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
constexpr uint32_t kSnapLength = 65535;
constexpr uint32_t kMagic = 0xA1B2C3D4;  // microsecond stamps, in the writer's byte order
constexpr uint32_t kLinkEthernet = 1;
constexpr uint64_t kFileHeaderSize = 24;
constexpr uint64_t kRecordHeaderSize = 16;
constexpr uint64_t kDefaultLimit = uint64_t{64} << 20;

uint64_t trace_limit() {
    const char* text = std::getenv("NWTRACE_LIMIT");
    if (!text || !*text) return kDefaultLimit;
    char* end = nullptr;
    errno = 0;
    const unsigned long long limit = std::strtoull(text, &end, 10);
    // strtoull would skip leading blanks and take a sign, turning "-1" into a huge number, so the
    // first character must be a digit. "100MB" is refused because parsing stops at the M, and an
    // overflow shows in errno. The minimum leaves room for the file header.
    if (*text < '0' || *text > '9' || *end != 0 || errno != 0 || limit < kFileHeaderSize)
        throw std::runtime_error(std::string("NWTRACE_LIMIT: not a number of bytes of at least ") +
                                 std::to_string(kFileHeaderSize) + ": " + text);
    return limit;
}

// Appends `value` to `out` as the machine holds it, as the format wants.
void put32(uint8_t*& out, uint32_t value) {
    std::memcpy(out, &value, sizeof value);
    out += sizeof value;
}
}  // namespace

// The limit is read before the file is opened, so a bad setting throws without truncating an
// existing trace.
NcpTrace::NcpTrace(const std::filesystem::path& file)
    : file_(file.string()), limit_(trace_limit()), size_(kFileHeaderSize) {
    out_ = std::fopen(file.c_str(), "wb");
    if (!out_) throw std::runtime_error("cannot write trace " + file.string() + ": " +
                                        std::strerror(errno));
    // Version 2.4, no time zone offset, snapshot length, link type.
    uint8_t header[kFileHeaderSize];
    uint8_t* at = header;
    put32(at, kMagic);
    const uint16_t version[2] = {2, 4};
    std::memcpy(at, version, sizeof version);
    at += sizeof version;
    put32(at, 0);
    put32(at, 0);
    put32(at, kSnapLength);
    put32(at, kLinkEthernet);
    // Buffered with the first frame: a disk that refuses it fails that frame.
    if (std::fwrite(header, 1, sizeof header, out_) != sizeof header) {
        // Taken before fclose, which may change errno. The file is closed by hand because a
        // constructor that throws gets no destructor call.
        const std::string reason = std::strerror(errno);
        std::fclose(out_);
        out_ = nullptr;
        throw std::runtime_error("cannot write trace " + file.string() + ": " + reason);
    }
}

NcpTrace::~NcpTrace() { close(); }

void NcpTrace::write(std::span<const uint8_t> frame) {
    if (!out_ || full_) return;
    // The file header is already counted in size_. With a limit of 100, a first frame of 60 bytes
    // fits exactly (24 + 16 + 60) and one of 61 does not.
    if (size_ + kRecordHeaderSize + frame.size() > limit_) {
        // Stays set, so a smaller frame that would still fit is left out too and the message
        // appears once.
        full_ = true;
        std::fprintf(stderr,
                     "%s: trace %s reached its limit of %llu bytes (NWTRACE_LIMIT): later frames "
                     "are not in it\n",
                     nwworld::program_name(), file_.c_str(),
                     static_cast<unsigned long long>(limit_));
        return;
    }
    size_ += kRecordHeaderSize + frame.size();
    timeval now{};
    gettimeofday(&now, nullptr);
    // Seconds, microseconds, bytes kept, bytes on the wire.
    uint8_t header[kRecordHeaderSize];
    uint8_t* at = header;
    put32(at, static_cast<uint32_t>(now.tv_sec));
    put32(at, static_cast<uint32_t>(now.tv_usec));
    put32(at, static_cast<uint32_t>(frame.size()));
    put32(at, static_cast<uint32_t>(frame.size()));
    if (std::fwrite(header, 1, sizeof header, out_) != sizeof header ||
        std::fwrite(frame.data(), 1, frame.size(), out_) != frame.size() || std::fflush(out_) != 0)
        failed_ = true;
}

bool NcpTrace::close() {
    if (out_ && std::fclose(out_) != 0) failed_ = true;
    // Makes a second close, such as the destructor's, skip fclose and return the same result.
    out_ = nullptr;
    return !failed_;
}

}  // namespace ws
