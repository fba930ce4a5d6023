#include "fileserver/job_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fileserver/completion_codes.h"
#include "fileserver/wire.h"

namespace fileserver {

SixByteHandle six_byte_handle(uint32_t four) {
    // For 0x00010300 the low word 0x0300 gives 0x0301, so the handle is 01 03 00 03 01 00. A low
    // word of 0xFFFF wraps to 0, and four_byte_form() makes the same cast, so such a handle still
    // converts back.
    auto first = static_cast<uint16_t>((four & 0xFFFF) + 1);
    SixByteHandle h{};
    wire::put_le16(h.data(), first);
    wire::put_le32(h.data() + 2, four);
    return h;
}

JobFiles::~JobFiles() {
    for (auto& [handle, file] : open_)
        if (file.fd >= 0) ::close(file.fd);
}

OpenedFile JobFiles::open_file(const JobSpec& job) const {
    if (folder_) return open_job_file(*folder_, job.file);
    OpenedFile file;
    file.fd = ::open(job.file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (file.fd >= 0 && (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(file.fd);
        file.fd = -1;
    }
    if (file.fd < 0) file.refusal = "job file " + job.file.string() + ": cannot be opened";
    return file;
}

std::optional<uint32_t> JobFiles::open(uint16_t connection, const JobSpec& job,
                                       std::optional<uint32_t> wanted, std::string* refusal) {
    OpenFile file;
    file.connection = connection;
    if (job.contents) {
        file.contents = std::make_shared<const std::vector<uint8_t>>(*job.contents);
    } else {
        OpenedFile opened = open_file(job);
        if (opened.fd < 0) {
            if (refusal) *refusal = std::move(opened.refusal);
            return std::nullopt;
        }
        file.fd = opened.fd;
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
    // Without this, read_into() and lookup() would follow a pointer to an erased map element.
    if (last_found_ == &it->second) last_found_ = nullptr;
    open_.erase(it);
}

JobFiles::OpenFile* JobFiles::lookup(uint16_t connection, std::span<const uint8_t, 6> handle) {
    const std::optional<uint32_t> four = four_byte_form(handle);
    if (!four) return nullptr;
    OpenFile* file = last_found_ && last_handle_ == *four ? last_found_ : find_open(*four);
    return file && file->connection == connection ? file : nullptr;
}

JobFiles::OpenFile* JobFiles::find_open(uint32_t handle) {
    auto it = open_.find(handle);
    if (it == open_.end()) return nullptr;
    last_handle_ = handle;
    last_six_ = six_byte_handle(handle);
    last_found_ = &it->second;
    return last_found_;
}

// A station reading on through a file on disk finds its bytes in the window.
std::optional<std::size_t> JobFiles::copy_out(OpenFile& file, uint64_t offset,
                                              std::span<uint8_t> out) {
    if (in_window(file, offset, out.size())) {
        copy_from_window(file, offset, out);
        return out.size();
    }
    if (!file.contents) return copy_from_disk(file, offset, out);
    const auto& bytes = *file.contents;
    if (offset >= bytes.size()) return 0;
    const std::size_t n = std::min<std::size_t>(out.size(), bytes.size() - offset);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
    return n;
}

FileRead JobFiles::read_found(OpenFile* file, uint64_t offset, std::span<uint8_t> room) {
    if (!file) return FileRead{cc::kInvalidFileHandle, false, 0, 0};
    const std::optional<std::size_t> got = copy_out(*file, offset, room);
    if (!got) return FileRead{cc::kFailure, false, 0, 0};
    return FileRead{0, true, static_cast<uint8_t>(offset & 1), static_cast<uint16_t>(*got)};
}

Reply JobFiles::read(uint16_t connection, std::span<const uint8_t> request) {
    const std::optional<ReadRequest> asked = decode_read_request(request);
    if (!asked) return Reply{cc::kFailure, {}};
    const std::size_t at = 2 + (asked->offset & 1);  // count, pad, bytes
    Reply r;
    r.data.resize(at + asked->count);
    const FileRead got = read_into(connection, *asked, std::span(r.data).subspan(at));
    if (got.completion != 0) return Reply{got.completion, {}};
    r.data.resize(at + got.count);
    wire::put_be16(r.data.data(), got.count);
    return r;
}

// Copies from the window and refills it at the first byte it lacks. With a window over 0 to 65535,
// 1024 bytes from 65000 take 536 from it, then 488 from a new one starting at 65536.
std::optional<std::size_t> JobFiles::copy_from_disk(OpenFile& file, uint64_t offset,
                                                    std::span<uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const uint64_t at = offset + done;
        if (at < file.window_at || at >= file.window_at + file.window_size) {
            // Refill the window from `at`; a short fill is the file's end.
            file.window.resize(kReadAheadSize);
            std::size_t filled = 0;
            while (filled < file.window.size()) {
                const ssize_t n =
                    ::pread(file.fd, file.window.data() + filled, file.window.size() - filled,
                            static_cast<off_t>(at + filled));
                // A signal interrupted the read before it got any bytes, so it is tried again.
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    // The buffer may be partly overwritten while window_at still has its old
                    // value; size 0 keeps in_window() from accepting those bytes.
                    file.window_size = 0;
                    return std::nullopt;
                }
                if (n == 0) break;
                filled += static_cast<std::size_t>(n);
            }
            file.window_at = at;
            file.window_size = filled;
            if (filled == 0) return done;  // end of file
        }
        const std::size_t from = static_cast<std::size_t>(at - file.window_at);
        const std::size_t n = std::min(out.size() - done, file.window_size - from);
        std::memcpy(out.data() + done, file.window.data() + from, n);
        done += n;
        // The end of a short window is the end of the file, so this saves a disk read that would
        // find nothing. For 1500 bytes in the window, asking 1024 from 1024 returns 476.
        if (file.window_size < kReadAheadSize && from + n == file.window_size) return done;
    }
    return done;
}

Reply JobFiles::close_request(uint16_t connection, std::span<const uint8_t> request) {
    const std::optional<SixByteHandle> handle = decode_close_request(request);
    if (!handle) return Reply{cc::kFailure, {}};
    if (!lookup(connection, *handle)) return Reply{cc::kInvalidFileHandle, {}};
    close(*four_byte_form(*handle));
    return Reply{};
}

FileRead file_read_of(const Reply& reply, std::span<uint8_t> out) {
    FileRead r;
    r.completion = reply.completion;
    if (reply.data.size() < 2) return r;
    const std::size_t count = wire::get_be16(reply.data.data());
    const std::size_t bytes = std::min(count, reply.data.size() - 2);
    r.has_data = true;
    // What the count does not cover is padding: 8 bytes of data with a count of 5 leave 8 - 2 - 5
    // = 1. The file's bytes are therefore taken from the end of the data.
    r.pad = static_cast<uint8_t>(reply.data.size() - 2 - bytes);
    r.count = static_cast<uint16_t>(std::min(bytes, out.size()));
    std::copy_n(reply.data.end() - static_cast<std::ptrdiff_t>(bytes), r.count, out.begin());
    return r;
}

std::optional<uint64_t> JobFiles::size_of(const JobSpec& job,
                                          std::optional<uint32_t> handle) const {
    if (job.contents) return job.contents->size();
    const auto held = handle ? open_.find(*handle) : open_.end();
    OpenedFile opened;
    if (held != open_.end() && held->second.fd >= 0) {
        opened.fd = held->second.fd;
    } else {
        opened = open_file(job);
        if (opened.fd < 0) return std::nullopt;
    }
    struct stat st {};
    const bool known = ::fstat(opened.fd, &st) == 0;
    if (held == open_.end() || held->second.fd != opened.fd) ::close(opened.fd);
    if (!known) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

std::optional<uint64_t> job_file_size(const JobSpec& job) {
    if (job.contents) return job.contents->size();
    struct stat st {};
    if (::lstat(job.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace fileserver
