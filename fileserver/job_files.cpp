#include "fileserver/job_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fileserver/completion_codes.h"
#include "fileserver/wire.h"

namespace fileserver {

SixByteHandle six_byte_handle(uint32_t four) {
    auto first = static_cast<uint16_t>((four & 0xFFFF) + 1);
    SixByteHandle h{};
    wire::put_le16(h.data(), first);
    wire::put_le32(h.data() + 2, four);
    return h;
}

std::optional<uint32_t> four_byte_form(std::span<const uint8_t, 6> h) {
    const uint32_t four = wire::get_le32(&h[2]);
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
    OpenFile file;
    file.connection = connection;
    if (job.contents) {
        file.contents = std::make_shared<const std::vector<uint8_t>>(*job.contents);
    } else {
        file.fd = ::open(job.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (file.fd < 0) return std::nullopt;
        ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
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
    if (!in.done()) return Reply{cc::kFailure, {}};
    OpenFile* file = lookup(connection, std::span<const uint8_t, 6>(handle.data(), 6));
    if (!file) return Reply{cc::kInvalidFileHandle, {}};

    Reply r;
    const std::size_t pad = offset & 1;
    r.data.reserve(2 + pad + wanted);
    r.data.resize(2 + pad);
    if (file->contents) {
        const auto& bytes = *file->contents;
        if (offset < bytes.size()) {
            const std::size_t n = std::min<std::size_t>(wanted, bytes.size() - offset);
            r.data.insert(r.data.end(), bytes.begin() + offset, bytes.begin() + offset + n);
        }
    } else if (!append_from_disk(*file, offset, wanted, r.data)) {
        return Reply{cc::kFailure, {}};
    }
    const std::size_t got = r.data.size() - 2 - pad;
    wire::put_be16(r.data.data(), static_cast<uint16_t>(got));
    return r;
}

bool JobFiles::append_from_disk(OpenFile& file, uint64_t offset, std::size_t count,
                                std::vector<uint8_t>& out) {
    while (count > 0) {
        if (offset < file.window_at || offset >= file.window_at + file.window_size) {
            // Refill the window from `offset`; a short fill is the file's end.
            file.window.resize(kReadAheadSize);
            std::size_t filled = 0;
            while (filled < file.window.size()) {
                const ssize_t n =
                    ::pread(file.fd, file.window.data() + filled, file.window.size() - filled,
                            static_cast<off_t>(offset + filled));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    file.window_size = 0;
                    return false;
                }
                if (n == 0) break;
                filled += static_cast<std::size_t>(n);
            }
            file.window_at = offset;
            file.window_size = filled;
            if (filled == 0) return true;  // end of file
        }
        const std::size_t from = static_cast<std::size_t>(offset - file.window_at);
        const std::size_t n = std::min(count, file.window_size - from);
        const uint8_t* bytes = file.window.data() + from;
        out.insert(out.end(), bytes, bytes + n);
        offset += n;
        count -= n;
        if (file.window_size < kReadAheadSize && from + n == file.window_size) return true;
    }
    return true;
}

Reply JobFiles::close_request(uint16_t connection, wire::Reader& in) {
    in.u8();
    auto handle = in.bytes(6);
    if (!in.done()) return Reply{cc::kFailure, {}};
    if (!lookup(connection, std::span<const uint8_t, 6>(handle.data(), 6)))
        return Reply{cc::kInvalidFileHandle, {}};
    close(*four_byte_form(std::span<const uint8_t, 6>(handle.data(), 6)));
    return Reply{};
}

std::optional<uint64_t> job_file_size(const JobSpec& job) {
    if (job.contents) return job.contents->size();
    struct stat st {};
    if (::stat(job.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace fileserver
