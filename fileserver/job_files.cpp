#include "fileserver/job_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fileserver/completion_codes.h"

namespace fs {

SixByteHandle six_byte_handle(uint32_t four) {
    auto first = static_cast<uint16_t>((four & 0xFFFF) + 1);
    return {static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8),
            static_cast<uint8_t>(four),  static_cast<uint8_t>(four >> 8),
            static_cast<uint8_t>(four >> 16), static_cast<uint8_t>(four >> 24)};
}

std::optional<uint32_t> four_byte_form(std::span<const uint8_t, 6> h) {
    uint32_t four = static_cast<uint32_t>(h[2]) | static_cast<uint32_t>(h[3]) << 8 |
                    static_cast<uint32_t>(h[4]) << 16 | static_cast<uint32_t>(h[5]) << 24;
    if (six_byte_handle(four) != SixByteHandle{h[0], h[1], h[2], h[3], h[4], h[5]})
        return std::nullopt;
    return four;
}

JobFiles::~JobFiles() {
    for (auto& [handle, file] : open_)
        if (file.fd >= 0) ::close(file.fd);
}

std::optional<uint32_t> JobFiles::open(uint16_t connection, const JobSpec& job,
                                       std::optional<uint32_t> wanted) {
    OpenFile file{connection, -1, nullptr};
    if (job.contents) {
        file.contents = std::make_shared<const std::vector<uint8_t>>(*job.contents);
    } else {
        file.fd = ::open(job.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (file.fd < 0) return std::nullopt;
    }
    uint32_t handle = 0;
    if (wanted && !is_open(*wanted)) {
        handle = *wanted;
    } else {
        while (is_open(next_)) ++next_;
        handle = next_;
    }
    next_ = std::max(next_, handle + 1);
    open_.emplace(handle, std::move(file));
    return handle;
}

void JobFiles::close(uint32_t handle) {
    auto it = open_.find(handle);
    if (it == open_.end()) return;
    if (it->second.fd >= 0) ::close(it->second.fd);
    open_.erase(it);
}

JobFiles::OpenFile* JobFiles::lookup(uint16_t connection, std::span<const uint8_t, 6> handle) {
    auto four = four_byte_form(handle);
    if (!four) return nullptr;
    auto it = open_.find(*four);
    if (it == open_.end() || it->second.connection != connection) return nullptr;
    return &it->second;
}

Reply JobFiles::read(uint16_t connection, wire::Reader& in) {
    in.u8();
    auto handle = in.bytes(6);
    uint32_t offset = in.be32();
    uint16_t wanted = in.be16();
    if (!in.done()) return Reply{cc::FAILURE, {}};
    OpenFile* file = lookup(connection, std::span<const uint8_t, 6>(handle.data(), 6));
    if (!file) return Reply{cc::INVALID_FILE_HANDLE, {}};

    Reply r;
    std::size_t pad = offset & 1;
    r.data.assign(2 + pad + wanted, 0);
    uint8_t* data = r.data.data() + 2 + pad;
    std::size_t got = 0;
    if (file->contents) {
        const auto& bytes = *file->contents;
        if (offset < bytes.size()) {
            got = std::min<std::size_t>(wanted, bytes.size() - offset);
            std::copy_n(bytes.begin() + offset, got, data);
        }
    } else {
        while (got < wanted) {
            ssize_t n = ::pread(file->fd, data + got, wanted - got,
                                static_cast<off_t>(offset) + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Reply{cc::FAILURE, {}};
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    r.data.resize(2 + pad + got);
    r.data[0] = static_cast<uint8_t>(got >> 8);
    r.data[1] = static_cast<uint8_t>(got);
    return r;
}

Reply JobFiles::close_request(uint16_t connection, wire::Reader& in) {
    in.u8();
    auto handle = in.bytes(6);
    if (!in.done()) return Reply{cc::FAILURE, {}};
    if (!lookup(connection, std::span<const uint8_t, 6>(handle.data(), 6)))
        return Reply{cc::INVALID_FILE_HANDLE, {}};
    close(*four_byte_form(std::span<const uint8_t, 6>(handle.data(), 6)));
    return Reply{};
}

std::optional<uint64_t> job_file_size(const JobSpec& job) {
    if (job.contents) return job.contents->size();
    struct stat st {};
    if (::stat(job.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace fs
