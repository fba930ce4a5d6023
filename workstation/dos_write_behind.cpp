#include "workstation/dos_write_behind.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "world/machine_failure.h"

namespace ws {

WriteBehind::Take WriteBehind::take_any(uint16_t handle, int fd, const uint8_t* in,
                                        std::size_t count) {
    if (handle_ && *handle_ != handle && !flush()) return Take::Failed;
    if (!handle_) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Take::Declined;
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at < 0) return Take::Declined;
        if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
        handle_ = handle;
        fd_ = fd;
        used_ = 0;
        start_ = at;
        end_ = at;
        reserved_ = at;
        block_ = st.st_blksize > 0 ? st.st_blksize : 1;
    }
    if (used_ + count > kBufferSize && !write_held()) return Take::Failed;
    const off_t end = end_ + static_cast<off_t>(count);
    if (end > reserved_ && !reserve(end)) return flush() ? Take::Declined : Take::Failed;
    std::memcpy(buffer_.get() + used_, in, count);
    used_ += count;
    end_ = end;
    if (used_ == kBufferSize && !write_held()) return Take::Failed;
    return Take::Held;
}

bool WriteBehind::flush() {
    if (!handle_) return true;
    const bool landed = write_held();
    if (landed) release_reservation();
    handle_.reset();
    return landed;
}

// Writes the held bytes at the file position, which is where they start:
// nothing moved it while bytes were held. Once written they are sent on to
// the disk at once, without waiting, so that keeping the file when it is
// closed waits for little more than the last of them.
bool WriteBehind::write_held() {
    int error = 0;
    const std::size_t done = files_.write(fd_, buffer_.get(), used_, error);
    if (done == used_) {
        ::sync_file_range(fd_, end_ - static_cast<off_t>(used_), static_cast<off_t>(used_),
                          SYNC_FILE_RANGE_WRITE);
        used_ = 0;
        return true;
    }
    failures_.report("cannot write " + std::to_string(used_ - done) + " bytes to " +
                     HostFiles::name_of(fd_) + ": " + std::strerror(error));
    release_reservation();
    handle_.reset();
    used_ = 0;
    return false;
}

// Reserves the file up to `end` and ahead of it (see the header), within the
// process's file size limit. False when the range cannot be had: no room,
// a quota, a file system without reservations, or past the limit.
bool WriteBehind::reserve(off_t end) {
    const off_t ahead = std::min(kReserveAhead, end - start_);
    off_t target = (end + ahead + block_ - 1) / block_ * block_;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const auto most = static_cast<off_t>(limit.rlim_cur);
        if (end > most) return false;
        target = std::min(target, most);
    }
    int rc = 0;
    do {
        rc = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, reserved_, target - reserved_);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return false;
    reserved_ = target;
    return true;
}

// Frees the blocks reserved past the end of the file: cutting a file to its
// own size drops what lies beyond it. A reservation that ends within the
// file's last block holds nothing the file does not hold.
void WriteBehind::release_reservation() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || reserved_ <= (st.st_size + block_ - 1) / block_ * block_)
        return;
    if (::ftruncate(fd_, st.st_size) != 0)
        failures_.report("cannot free the space reserved past the end of " +
                             HostFiles::name_of(fd_) + ": " + std::strerror(errno),
                         false);
    reserved_ = st.st_size;
}

}  // namespace ws
