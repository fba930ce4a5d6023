/*
 * Sends writes, closes and syncs of host files to the system, and lets a list of faults cut short
 * or fail chosen ones. Three running counts, shared by every descriptor that goes through one
 * object, decide when a fault strikes.
 */
#include "workstation/host_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace ws {

std::size_t HostFiles::write(int fd, const uint8_t* in, std::size_t count, int& error) {
    error = 0;
    std::size_t allowed = count;
    for (const nwworld::Fault& f : faults_) {
        if (f.kind != nwworld::Fault::Kind::HostWrite) continue;
        // What the fault still lets through; the smallest remainder wins and brings its own error.
        // With after = 100, 90 bytes written and count = 20, ten bytes go out and the caller gets
        // 10 with the fault's error.
        const uint64_t left = f.after > written_ ? f.after - written_ : 0;
        if (left < allowed) {
            allowed = static_cast<std::size_t>(left);
            error = f.host_error;
        }
    }
    std::size_t done = 0;
    while (done < allowed) {
        const ssize_t n = ::write(fd, in + done, allowed - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO gives the short count a reason.
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    written_ += done;
    if (done == count) error = 0;
    return done;
}

bool HostFiles::close(int fd, int& error) {
    ++closes_;
    error = 0;
    if (::close(fd) != 0 && errno != EINTR) error = errno;  // after EINTR the descriptor is gone
    // The real close has already happened, so a fault changes only the result. The count was
    // raised first: nth = 1 is the first close.
    for (const nwworld::Fault& f : faults_)
        if (f.kind == nwworld::Fault::Kind::HostClose && f.nth == closes_) error = f.host_error;
    return error == 0;
}

int HostFiles::keep(int fd, const std::string& name, bool with_name,
                    nwworld::ReplacementRecorder* recorder) {
    // A fault returns before anything is synced.
    ++keeps_;
    for (const nwworld::Fault& f : faults_)
        if (f.kind == nwworld::Fault::Kind::HostSync && f.nth == keeps_) return f.host_error;
    return nwworld::keep_written_file(fd, name, with_name, recorder);
}

bool HostFiles::is_full_disk(int error) {
    return error == ENOSPC || error == EFBIG || error == EDQUOT;
}

std::string HostFiles::name_of(int fd) {
    std::error_code ec;
    const std::filesystem::path p =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? "file descriptor " + std::to_string(fd) : p.string();
}

}  // namespace ws
