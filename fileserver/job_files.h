// Job files opened for the station that services a job. A handle has a 4-byte
// form (kept in the newer job record) and a 6-byte form (on the wire): two
// bytes, low byte first, one more than the first two of the 4-byte form, then
// the 4-byte form. Reads of a file on disk are served from a read-ahead
// window of `kReadAheadSize` bytes that one disk read fills, so a station
// reading 1 KiB at a time costs one disk read per window, and memory stays
// the same whatever the file's size.
#ifndef NW_FILESERVER_JOB_FILES_H
#define NW_FILESERVER_JOB_FILES_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "fileserver/completion_codes.h"
#include "fileserver/file_requests.h"
#include "fileserver/job_file_folder.h"
#include "fileserver/records.h"
#include "fileserver/wire.h"

namespace fileserver {

SixByteHandle six_byte_handle(uint32_t four_byte_form);
// The 4-byte form of a 6-byte handle, or nothing when its first two bytes
// break the rule.
inline std::optional<uint32_t> four_byte_form(std::span<const uint8_t, 6> handle) {
    const uint32_t four = wire::get_le32(&handle[2]);
    if (wire::get_le16(&handle[0]) != static_cast<uint16_t>((four & 0xFFFF) + 1))
        return std::nullopt;
    return four;
}

class JobFiles {
public:
    static constexpr std::size_t kReadAheadSize = 64 * 1024;

    JobFiles() = default;
    JobFiles(const JobFiles&) = delete;
    JobFiles& operator=(const JobFiles&) = delete;
    ~JobFiles();

    // The folder every job file is opened in from now on, by its name there
    // (open_job_file). Without one, as for servers built in code, a job's
    // file is opened by its path, as a regular file that is not a link.
    void set_folder(std::shared_ptr<const JobFileFolder> folder) { folder_ = std::move(folder); }

    // Opens the job's file for `connection`; returns the handle's 4-byte form
    // (`wanted` when given and free), or nothing when the file cannot be
    // opened, with what is wrong in `refusal` when given.
    std::optional<uint32_t> open(uint16_t connection, const JobSpec& job,
                                 std::optional<uint32_t> wanted = {},
                                 std::string* refusal = nullptr);
    // Size in bytes of a job's file: of the file open under `handle` when
    // it is, else as open() would find it; nothing when it cannot be opened.
    std::optional<uint64_t> size_of(const JobSpec& job, std::optional<uint32_t> handle) const;
    bool is_open(uint32_t handle) const { return open_.count(handle) != 0; }
    void close(uint32_t handle);

    // NCP 72 (file_requests.h), its reply data built.
    Reply read(uint16_t connection, std::span<const uint8_t> request);
    // The same read with the file's bytes written to `out` instead of into
    // reply data: the reply read() gives, as a FileRead over `out`. The
    // caller gives room for the count it asks; nothing past `out` is written.
    FileRead read_into(uint16_t connection, const ReadRequest& asked, std::span<uint8_t> out) {
        const std::span<uint8_t> room = out.first(std::min<std::size_t>(asked.count, out.size()));
        // A station reading on through the file it read last finds the bytes
        // in the window; every other read is read_found()'s.
        OpenFile* const last = found_last(connection, asked.handle);
        if (last && in_window(*last, asked.offset, room.size())) {
            copy_from_window(*last, asked.offset, room);
            return FileRead{0, true, static_cast<uint8_t>(asked.offset & 1),
                            static_cast<uint16_t>(room.size())};
        }
        return read_found(last ? last : lookup(connection, asked.handle), asked.offset, room);
    }
    // NCP 66 (file_requests.h).
    Reply close_request(uint16_t connection, std::span<const uint8_t> request);

private:
    struct OpenFile {
        uint16_t connection = 0;
        int fd = -1;                                           // a file on disk
        std::shared_ptr<const std::vector<uint8_t>> contents;  // or built-in bytes
        // The bytes of the disk file from `window_at` on, `window_size` of
        // them (fewer than the window holds only at the file's end).
        std::vector<uint8_t> window;
        uint64_t window_at = 0;
        std::size_t window_size = 0;
    };
    // The file open under `handle` for `connection`, or null.
    OpenFile* lookup(uint16_t connection, std::span<const uint8_t, 6> handle);
    OpenFile* find_open(uint32_t handle);  // remembered as the file found last
    // The file lookup() found last, when `handle` names it for `connection`:
    // it is asked for again and again.
    OpenFile* found_last(uint16_t connection, const SixByteHandle& handle) const {
        return last_found_ && handle == last_six_ && last_found_->connection == connection
                   ? last_found_
                   : nullptr;
    }
    // A read of `file` (null: refused) from `offset` into `room`.
    static FileRead read_found(OpenFile* file, uint64_t offset, std::span<uint8_t> room);
    // Whether `count` bytes from `offset`, at least one, lie in the file's window.
    static bool in_window(const OpenFile& file, uint64_t offset, std::size_t count) {
        return count != 0 && offset >= file.window_at &&
               offset - file.window_at + count <= file.window_size;
    }
    // Copies the window's bytes from `offset` into `out`, which in_window() allows.
    static void copy_from_window(const OpenFile& file, uint64_t offset, std::span<uint8_t> out) {
        std::memcpy(out.data(), file.window.data() + (offset - file.window_at), out.size());
    }
    // Fills `out` with the file's bytes from `offset`, fewer only at the end
    // of the file; returns how many, nothing when the disk read fails.
    static std::optional<std::size_t> copy_out(OpenFile& file, uint64_t offset,
                                               std::span<uint8_t> out);
    static std::optional<std::size_t> copy_from_disk(OpenFile& file, uint64_t offset,
                                                     std::span<uint8_t> out);

    OpenedFile open_file(const JobSpec& job) const;

    std::shared_ptr<const JobFileFolder> folder_;
    std::map<uint32_t, OpenFile> open_;
    uint32_t next_ = 0x00010300;
    // The open file lookup() found last, under its handle (both forms); null
    // once closed. (A map's elements stay where they are while others come and go.)
    OpenFile* last_found_ = nullptr;
    uint32_t last_handle_ = 0;
    SixByteHandle last_six_{};
};

// A read's reply as read() builds it, in the form read_into() gives: its
// file bytes copied to `out` (as many as fit).
FileRead file_read_of(const Reply& reply, std::span<uint8_t> out);

// Size in bytes of a job's file, not through a link; nothing when it cannot be read.
std::optional<uint64_t> job_file_size(const JobSpec& job);

}  // namespace fileserver

#endif
