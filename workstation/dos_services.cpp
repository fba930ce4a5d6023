#include "workstation/dos_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "workstation/console.h"
#include "port/dos_errors.h"
#include "world/machine_failure.h"
#include "workstation/refusal_log.h"
#include "workstation/register_bytes.h"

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

// Why a write of `path` is refused, as the system would say it to any user:
// a folder, or a file that exists and has no write bit in its mode (DOS's
// read-only attribute). 0 when it is not.
int write_refusal(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? EACCES : 0;
}

// A local file refused with `dos_error`; NWLOG gives the system's reason.
void refuse_local(port::Registers& r, const char* call, const std::string& path, int why,
                  uint16_t dos_error) {
    log_local_file_refusal(call, path, why);
    dos_fail(r, dos_error);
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

// Writes to a standard stream (not a file the program opened: no faults).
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


void set_carry(port::Registers& r, bool carry) {
    if (carry)
        r.flags = static_cast<uint16_t>(r.flags | port::FLAG_CARRY);
    else
        r.flags = static_cast<uint16_t>(r.flags & ~port::FLAG_CARRY);
}

void dos_fail(port::Registers& r, uint16_t error) {
    r.ax = error;
    set_carry(r, true);
}

DosServices::DosServices(const nwworld::World& world, Memory& memory, NcpTransport& transport,
                         nwworld::MachineFailures& failures)
    : world_(world),
      memory_(memory),
      transport_(transport),
      failures_(failures),
      files_(world.faults),
      write_behind_(files_, failures) {
    for (const nwworld::Fault& f : world.faults)
        has_call_faults_ |= f.kind == nwworld::Fault::Kind::DosRead;
}

DosServices::~DosServices() {
    for (uint16_t h = 0; h < DosHandles::kCount; ++h) {
        DosHandle* d = handles_.find(h);
        if (d && std::holds_alternative<LocalFile>(*d)) ::close(std::get<LocalFile>(*d).fd);
    }
}

void DosServices::other_int21(port::Registers& r) {
    switch (high(r.ax)) {
        case 0x07:
        case 0x08: read_key(r); return;
        case 0x38: country_info(r); return;
        case 0x3C: create(r); return;
        case 0x3D: open(r); return;
        case 0x3E: close(r); return;
        case 0x42: seek(r); return;
        case 0x30:  // DOS version 5.0
            r.ax = 0x0005;
            r.bx = 0;
            r.cx = 0;
            set_carry(r, false);
            return;
        case 0xDC:  // no shell: the function is unknown and CX stays as it is
            return;
        default: dos_fail(r, port::DOS_INVALID_FUNCTION); return;
    }
}

bool DosServices::land_held_writes() { return write_behind_.flush(); }

bool DosServices::answer_by_fault(port::Registers& r) {
    if (call_of(r) != Call::Read || !names_network_file(r)) return false;
    if (!memory_.reachable(port::FarPtr{r.dx, r.ds}, r.cx)) return false;  // read() refuses it
    ++network_reads_;
    for (const nwworld::Fault& f : world_.faults) {
        if (f.kind == nwworld::Fault::Kind::DosRead && f.nth == network_reads_) {
            dos_fail(r, f.error);
            return true;
        }
    }
    return false;
}

void DosServices::country_info(port::Registers& r) {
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

void DosServices::create(port::Registers& r) {
    const std::string path = host_path(memory_.read_string(port::FarPtr{r.dx, r.ds}, kMaxPath));
    if (path.empty()) return dos_fail(r, port::DOS_PATH_NOT_FOUND);
    if (const int why = write_refusal(path))
        return refuse_local(r, "create", path, why, port::DOS_ACCESS_DENIED);
    const mode_t mode = (r.cx & 0x01) ? 0444 : 0666;
    // A regular file already there keeps its name: only what it holds changes.
    struct stat st {};
    const bool existed = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        const int why = errno;
        return refuse_local(r, "create", path, why, dos_error_of(why, port::DOS_PATH_NOT_FOUND));
    }
    // Cutting a file that was there changes it; a new one changes its folder.
    hand_out_local(r, LocalFile{fd, existed, !existed});
}

void DosServices::open(port::Registers& r) {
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
        return refuse_local(r, "open", path, EISDIR, port::DOS_ACCESS_DENIED);
    if (const int why = flags != O_RDONLY ? write_refusal(path) : 0)
        return refuse_local(r, "open", path, why, port::DOS_ACCESS_DENIED);
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        const int why = errno;
        // A file that is not there is what a program asks to find out.
        if (why == ENOENT) return dos_fail(r, dos_error_of(why, port::DOS_FILE_NOT_FOUND));
        return refuse_local(r, "open", path, why, dos_error_of(why, port::DOS_FILE_NOT_FOUND));
    }
    hand_out_local(r, LocalFile{fd});
}

// A host file just opened becomes the program's next DOS handle.
void DosServices::hand_out_local(port::Registers& r, LocalFile file) {
    const std::optional<uint16_t> h = handles_.add(file);
    if (!h) {
        ::close(file.fd);
        return dos_fail(r, port::DOS_TOO_MANY_OPEN_FILES);
    }
    r.ax = *h;
    set_carry(r, false);
}

// A file the program changed is kept when it closes it, as DOS has it on the
// disk then: its bytes outlive a power cut before the program can go on (a
// job is finished only after its copy is closed), and so does its name when
// a create made it. A program may create a file, close it and open it again
// to write: the new name is then kept with the next close of that file. A
// host file whose close, or keeping, fails may not have kept what was
// written to it: that is a machine failure (the gate then stops the run).
bool DosServices::close_handle(uint16_t handle) {
    DosHandle d = handles_.remove(handle);
    if (auto* f = std::get_if<LocalFile>(&d)) {
        const std::string name = HostFiles::name_of(f->fd);
        int error = 0;
        if (f->created && !f->written) {
            new_names_.push_back(name);
        } else if (const bool new_name = f->created || forget_new_name(name);
                   f->written || new_name) {
            error = files_.keep(f->fd, name, new_name, world_.replacements);
        }
        if (error != 0) failures_.report("cannot keep " + name + ": " + std::strerror(error));
        if (!files_.close(f->fd, error))
            failures_.report("cannot close " + name + ": " + std::strerror(error));
    } else if (auto* n = std::get_if<NetworkFile>(&d)) {
        close_network_file(*n);
    } else if (std::holds_alternative<std::monostate>(d)) {
        return false;
    }
    return true;
}

bool DosServices::forget_new_name(const std::string& name) {
    const auto at = std::find(new_names_.begin(), new_names_.end(), name);
    if (at == new_names_.end()) return false;
    new_names_.erase(at);
    return true;
}

void DosServices::close_all_handles() {
    for (uint16_t h = DosHandles::kFirstFile; h < DosHandles::kCount; ++h) close_handle(h);
}

void DosServices::close(port::Registers& r) {
    if (!close_handle(r.bx)) return dos_fail(r, port::DOS_INVALID_HANDLE);
    set_carry(r, false);
}

void DosServices::read(port::Registers& r) {
    DosHandle* d = handles_.find(r.bx);
    if (!d) return dos_fail(r, port::DOS_INVALID_HANDLE);
    const port::FarPtr buffer{r.dx, r.ds};

    if (auto* n = std::get_if<NetworkFile>(d)) {
        // Replies land in the program's buffer where this process can reach it
        // (bytes it resolves here can be reached). A memory far away gets only
        // the bytes that arrived, from a buffer of the largest read, made once
        // and never cleared.
        uint8_t* const here = memory_.resolve_here(buffer, r.cx);
        if (!here && !memory_.reachable(buffer, r.cx)) return dos_fail(r, port::DOS_ACCESS_DENIED);
        if (!here && !read_scratch_) read_scratch_ = std::make_unique<uint8_t[]>(0x10000);
        uint8_t* const out = here ? here : read_scratch_.get();
        uint16_t done = 0;
        uint16_t error = 0;
        if (!read_network_file(*n, out, r.cx, done, error)) return dos_fail(r, error);
        if (!here && !memory_.write(buffer, out, done)) return dos_fail(r, port::DOS_ACCESS_DENIED);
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

void DosServices::write(port::Registers& r) {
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
    LocalFile& file = std::get<LocalFile>(*d);
    file.written = true;
    write_local(r, file.fd, in);
}

// A write to a host file: gathered when the whole write fits on the disk,
// else made at the call. A full disk (or the process's file size limit)
// writes what still fits, as DOS does; any other failure fails the call.
inline bool DosServices::write_local(port::Registers& r, int fd, const uint8_t* in) {
    uint64_t room = r.cx;
    for (const nwworld::Fault& f : world_.faults) {
        if (f.kind != nwworld::Fault::Kind::DosWrite) continue;
        const uint64_t left = f.after > local_bytes_written_ ? f.after - local_bytes_written_ : 0;
        room = std::min(room, left);
    }
    if (r.cx != 0 && room == r.cx) {
        switch (write_behind_.take(r.bx, fd, in, r.cx)) {
            case WriteBehind::Take::Held:
                local_bytes_written_ += room;
                r.ax = r.cx;
                set_carry(r, false);
                return true;
            case WriteBehind::Take::Failed: dos_fail(r, port::DOS_ACCESS_DENIED); return false;
            case WriteBehind::Take::Declined: break;
        }
    }
    // Otherwise held bytes land first: they lie before the file position.
    if (!write_behind_.flush()) {
        dos_fail(r, port::DOS_ACCESS_DENIED);
        return false;
    }
    if (r.cx == 0) {  // DOS: a write of 0 bytes sets the file's length to the position
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at < 0 || ::ftruncate(fd, at) != 0) {
            dos_fail(r, port::DOS_ACCESS_DENIED);
            return false;
        }
        r.ax = 0;
        set_carry(r, false);
        return true;
    }
    int error = 0;
    const std::size_t done = files_.write(fd, in, static_cast<std::size_t>(room), error);
    local_bytes_written_ += done;
    if (done < room && !HostFiles::is_full_disk(error)) {
        dos_fail(r, port::DOS_ACCESS_DENIED);
        return false;
    }
    r.ax = static_cast<uint16_t>(done);
    set_carry(r, false);
    return true;
}

void DosServices::seek(port::Registers& r) {
    DosHandle* d = handles_.find(r.bx);
    if (!d) return dos_fail(r, port::DOS_INVALID_HANDLE);
    const uint8_t origin = low(r.ax);
    if (origin > 2) return dos_fail(r, port::DOS_INVALID_FUNCTION);
    const auto distance = static_cast<int32_t>((uint32_t{r.cx} << 16) | r.dx);
    int64_t at = 0;
    if (auto* f = std::get_if<LocalFile>(d)) {
        const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
        at = ::lseek(f->fd, distance, whence);
        if (at < 0) return dos_fail(r, port::DOS_SEEK_ERROR);
    } else if (auto* n = std::get_if<NetworkFile>(d)) {
        const int64_t base = origin == 0 ? 0 : origin == 1 ? n->position : n->size;
        at = base + distance;
        if (at < 0) return dos_fail(r, port::DOS_SEEK_ERROR);
        n->position = static_cast<uint32_t>(at);
    }
    r.ax = static_cast<uint16_t>(at);
    r.dx = static_cast<uint16_t>(static_cast<uint64_t>(at) >> 16);
    set_carry(r, false);
}

std::optional<uint8_t> DosServices::next_key() {
    const std::optional<uint8_t> key = console::read_key();
    if (!key) key_input_ended_ = true;
    return key;
}

void DosServices::read_key(port::Registers& r) {
    const std::optional<uint8_t> key = next_key();
    r.ax = static_cast<uint16_t>((r.ax & 0xFF00) | (key ? *key : 0));
    set_carry(r, !key);
}

}  // namespace ws
