// DOS INT 21h services on the host: country information, file handles on
// host files in the current directory, the standard streams, keys and exit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "workstation/console.h"
#include "port/dos_errors.h"
#include "workstation/register_bytes.h"
#include "workstation/workstation.h"

namespace ws {

namespace {

constexpr std::size_t kMaxPath = 128;

// A DOS file name as a host path below the current directory: a drive letter
// is dropped, backslashes become slashes and the root is the current
// directory. A name that climbs out with "..", or is longer than a DOS path,
// maps to nothing.
std::string host_path(const std::optional<std::vector<uint8_t>>& name) {
    if (!name) return {};
    std::string path(name->begin(), name->end());
    if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
    std::replace(path.begin(), path.end(), '\\', '/');
    path.erase(0, path.find_first_not_of('/'));
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (path.compare(at, end - at, "..") == 0) return {};
        at = end + 1;
    }
    return path;
}

uint16_t dos_error_of(int err, uint16_t not_found) {
    switch (err) {
        case ENOENT: return not_found;
        case ENOTDIR:
        case ENAMETOOLONG: return port::DOS_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return port::DOS_TOO_MANY_OPEN_FILES;
        default: return port::DOS_ACCESS_DENIED;
    }
}

// A file that exists and has no write bit in its mode: DOS's read-only attribute.
bool refuses_writing(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool read_all(int fd, uint8_t* out, std::size_t count, std::size_t& done) {
    done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, out + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
        if (::isatty(fd)) break;  // a terminal delivers one line per read
    }
    return true;
}

bool write_all(int fd, const uint8_t* in, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, in + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The country information record of DOS 3 and later for the USA; 34 bytes.
constexpr uint8_t kCountryInfo[34] = {
    0x00, 0x00,                          // date format: month day year
    '$',  0,    0, 0, 0,                 // currency symbol
    ',',  0,                             // thousands separator
    '.',  0,                             // decimal separator
    '-',  0,                             // date separator
    ':',  0,                             // time separator
    0x00,                                // currency symbol before the amount
    2,                                   // digits after the decimal separator
    0x00,                                // 12-hour clock
    0,    0,    0, 0,                    // case map routine (none)
    ',',  0,                             // data list separator
    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  // reserved
};

}  // namespace

void Workstation::dos_country_info(port::Registers& r) {
    if (world_.country_fails) {
        dos_fail(r, port::DOS_FILE_NOT_FOUND);  // invalid country code
        return;
    }
    if (!memory_.write(port::FarPtr{r.dx, r.ds}, kCountryInfo, sizeof kCountryInfo)) {
        dos_fail(r, port::DOS_ACCESS_DENIED);
        return;
    }
    r.bx = world_.country;
    set_carry(r, false);
}

void Workstation::dos_create(port::Registers& r) {
    const std::string path = host_path(memory_.read_string(port::FarPtr{r.dx, r.ds}, kMaxPath));
    if (path.empty()) return dos_fail(r, port::DOS_PATH_NOT_FOUND);
    if (refuses_writing(path)) return dos_fail(r, port::DOS_ACCESS_DENIED);
    const mode_t mode = (r.cx & 0x01) ? 0444 : 0666;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return dos_fail(r, dos_error_of(errno, port::DOS_PATH_NOT_FOUND));
    hand_out_local(r, fd);
}

void Workstation::dos_open(port::Registers& r) {
    const std::string path = host_path(memory_.read_string(port::FarPtr{r.dx, r.ds}, kMaxPath));
    int flags = 0;
    switch (low(r.ax) & 0x07) {
        case 0: flags = O_RDONLY; break;
        case 1: flags = O_WRONLY; break;
        case 2: flags = O_RDWR; break;
        default: return dos_fail(r, port::DOS_INVALID_ACCESS_CODE);
    }
    if (path.empty()) return dos_fail(r, port::DOS_FILE_NOT_FOUND);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return dos_fail(r, port::DOS_ACCESS_DENIED);
    if (flags != O_RDONLY && refuses_writing(path)) return dos_fail(r, port::DOS_ACCESS_DENIED);
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return dos_fail(r, dos_error_of(errno, port::DOS_FILE_NOT_FOUND));
    hand_out_local(r, fd);
}

// A host file just opened becomes the program's next DOS handle.
void Workstation::hand_out_local(port::Registers& r, int fd) {
    const std::optional<uint16_t> h = handles_.add(LocalFile{fd});
    if (!h) {
        ::close(fd);
        return dos_fail(r, port::DOS_TOO_MANY_OPEN_FILES);
    }
    r.ax = *h;
    set_carry(r, false);
}

bool Workstation::close_handle(uint16_t handle) {
    DosHandle d = handles_.remove(handle);
    if (auto* f = std::get_if<LocalFile>(&d)) {
        ::close(f->fd);
    } else if (auto* n = std::get_if<NetworkFile>(&d)) {
        close_network_file(*n);
    } else if (std::holds_alternative<std::monostate>(d)) {
        return false;
    }
    return true;
}

void Workstation::close_all_handles() {
    for (uint16_t h = DosHandles::kFirstFile; h < DosHandles::kCount; ++h) close_handle(h);
}

void Workstation::dos_close(port::Registers& r) {
    if (!close_handle(r.bx)) return dos_fail(r, port::DOS_INVALID_HANDLE);
    set_carry(r, false);
}

void Workstation::dos_read(port::Registers& r) {
    DosHandle* d = handles_.find(r.bx);
    if (!d) return dos_fail(r, port::DOS_INVALID_HANDLE);
    const port::FarPtr buffer{r.dx, r.ds};

    if (auto* n = std::get_if<NetworkFile>(d)) {
        if (!memory_.reachable(buffer, r.cx)) return dos_fail(r, port::DOS_ACCESS_DENIED);
        ++network_reads_;
        for (const Fault& f : world_.faults) {
            if (f.kind == Fault::Kind::DosRead && f.nth == network_reads_)
                return dos_fail(r, f.error);
        }
        uint16_t done = 0;
        uint16_t error = 0;
        // Replies land in the program's buffer where this process can reach it.
        // A memory far away gets only the bytes that arrived, from a buffer of
        // the largest read, made once and never cleared.
        if (uint8_t* out = memory_.resolve_here(buffer, r.cx)) {
            if (!read_network_file(*n, out, r.cx, done, error)) return dos_fail(r, error);
        } else {
            if (!read_scratch_) read_scratch_ = std::make_unique<uint8_t[]>(0x10000);
            if (!read_network_file(*n, read_scratch_.get(), r.cx, done, error))
                return dos_fail(r, error);
            if (!memory_.write(buffer, read_scratch_.get(), done))
                return dos_fail(r, port::DOS_ACCESS_DENIED);
        }
        r.ax = done;
        set_carry(r, false);
        return;
    }

    uint8_t* out = memory_.resolve(buffer, r.cx);
    if (r.cx != 0 && !out) return dos_fail(r, port::DOS_ACCESS_DENIED);

    const int fd = std::holds_alternative<LocalFile>(*d) ? std::get<LocalFile>(*d).fd
                                                         : std::get<StandardStream>(*d).fd;
    std::size_t done = 0;
    if (!read_all(fd, out, r.cx, done)) return dos_fail(r, port::DOS_ACCESS_DENIED);
    r.ax = static_cast<uint16_t>(done);
    set_carry(r, false);
}

void Workstation::dos_write(port::Registers& r) {
    DosHandle* d = handles_.find(r.bx);
    if (!d) return dos_fail(r, port::DOS_INVALID_HANDLE);
    if (std::holds_alternative<NetworkFile>(*d)) return dos_fail(r, port::DOS_ACCESS_DENIED);
    const uint8_t* in = memory_.resolve(port::FarPtr{r.dx, r.ds}, r.cx);
    if (r.cx != 0 && !in) return dos_fail(r, port::DOS_ACCESS_DENIED);

    if (auto* s = std::get_if<StandardStream>(d)) {
        if (!write_all(s->fd, in, r.cx)) return dos_fail(r, port::DOS_ACCESS_DENIED);
        r.ax = r.cx;
        set_carry(r, false);
        return;
    }

    const int fd = std::get<LocalFile>(*d).fd;
    uint64_t room = r.cx;
    for (const Fault& f : world_.faults) {
        if (f.kind != Fault::Kind::DosWrite) continue;
        const uint64_t left = f.after > local_bytes_written_ ? f.after - local_bytes_written_ : 0;
        room = std::min(room, left);
    }
    // A whole write goes into the write-behind buffer when it takes it.
    if (r.cx != 0 && room == r.cx) {
        switch (write_behind_.take(r.bx, fd, in, r.cx)) {
            case WriteBehind::Take::Held:
                local_bytes_written_ += room;
                r.ax = r.cx;
                set_carry(r, false);
                return;
            case WriteBehind::Take::Failed: return dos_fail(r, port::DOS_ACCESS_DENIED);
            case WriteBehind::Take::Declined: break;
        }
    }
    // Otherwise held bytes land first: they lie before the file position.
    if (!write_behind_.flush()) return dos_fail(r, port::DOS_ACCESS_DENIED);
    if (r.cx == 0) {  // DOS: a write of 0 bytes sets the file's length to the position
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at < 0 || ::ftruncate(fd, at) != 0) return dos_fail(r, port::DOS_ACCESS_DENIED);
        r.ax = 0;
        set_carry(r, false);
        return;
    }
    if (!write_all(fd, in, static_cast<std::size_t>(room)))
        return dos_fail(r, port::DOS_ACCESS_DENIED);
    local_bytes_written_ += room;
    r.ax = static_cast<uint16_t>(room);
    set_carry(r, false);
}

void Workstation::dos_seek(port::Registers& r) {
    DosHandle* d = handles_.find(r.bx);
    if (!d) return dos_fail(r, port::DOS_INVALID_HANDLE);
    const uint8_t origin = low(r.ax);
    if (origin > 2) return dos_fail(r, 1);
    const auto distance = static_cast<int32_t>((uint32_t{r.cx} << 16) | r.dx);
    int64_t at = 0;
    if (auto* f = std::get_if<LocalFile>(d)) {
        const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
        at = ::lseek(f->fd, distance, whence);
        if (at < 0) return dos_fail(r, 25);  // seek error
    } else if (auto* n = std::get_if<NetworkFile>(d)) {
        const int64_t base = origin == 0 ? 0 : origin == 1 ? n->position : n->size;
        at = base + distance;
        if (at < 0) return dos_fail(r, 25);
        n->position = static_cast<uint32_t>(at);
    }
    r.ax = static_cast<uint16_t>(at);
    r.dx = static_cast<uint16_t>(static_cast<uint64_t>(at) >> 16);
    set_carry(r, false);
}

void Workstation::dos_read_key(port::Registers& r) {
    const std::optional<uint8_t> key = console::read_key();
    r.ax = static_cast<uint16_t>((r.ax & 0xFF00) | (key ? *key : 0));
    set_carry(r, !key);
}

void Workstation::dos_exit(port::Registers& r) {
    const int status = low(r.ax);
    close_all_handles();
    if (on_exit) on_exit(status);
}

}  // namespace ws
