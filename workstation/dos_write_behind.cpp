#include "workstation/dos_write_behind.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "workstation/machine_failure.h"

namespace ws {

namespace {

// The host file behind `fd`, for messages.
std::string file_name(int fd) {
    std::error_code ec;
    const std::filesystem::path p =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? "file descriptor " + std::to_string(fd) : p.string();
}

// Writes `size` bytes at the file position. Returns how many were left
// unwritten and why (0 and 0 when all were written).
std::pair<std::size_t, int> write_out(int fd, const uint8_t* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {size - done, n < 0 ? errno : EIO};
        done += static_cast<std::size_t>(n);
    }
    return {0, 0};
}

}  // namespace

WriteBehind::~WriteBehind() {
    if (!writer_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

WriteBehind::Take WriteBehind::take(uint16_t handle, int fd, const uint8_t* in,
                                    std::size_t count) {
    if (handle_ && *handle_ != handle) flush();  // another file's failure is not this call's
    if (!handle_) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Take::Declined;
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at < 0) return Take::Declined;
        if (!buffers_) {
            buffers_ = std::make_unique<uint8_t[]>(2 * kBufferSize);
            filling_ = buffers_.get();
        }
        handle_ = handle;
        fd_ = fd;
        start_ = at;
        used_ = 0;
        reserved_ = at;
    } else if (writer_failed() && !wait_for_writer()) {
        return Take::Failed;  // a buffer before this write did not reach the file
    }
    if (used_ + count > kBufferSize && !hand_off()) return Take::Failed;
    const off_t end = start_ + static_cast<off_t>(used_ + count);
    if (end > reserved_ && !reserve(end)) return flush() ? Take::Declined : Take::Failed;
    std::memcpy(filling_ + used_, in, count);
    used_ += count;
    if (used_ == kBufferSize && !hand_off()) return Take::Failed;
    return Take::Held;
}

std::optional<uint16_t> WriteBehind::held_handle() const { return handle_; }

bool WriteBehind::flush() {
    if (!handle_) return true;
    if (!wait_for_writer() || !write_held()) return false;
    release_reservation();
    handle_.reset();
    return true;
}

bool WriteBehind::writer_failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_error_ != 0;
}

// Gives the filled buffer to the writing thread and goes on in the other
// one, once the writer is done with it. Writes in place when no thread can
// be started. False (reported) when a buffer could not be written.
bool WriteBehind::hand_off() {
    if (!wait_for_writer()) return false;
    if (!writer_.joinable()) {
        try {
            writer_ = std::thread(&WriteBehind::run_writer, this);
        } catch (const std::system_error&) {
            return write_held();
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = filling_;
        pending_size_ = used_;
        pending_fd_ = fd_;
    }
    changed_.notify_all();
    filling_ = filling_ == buffers_.get() ? buffers_.get() + kBufferSize : buffers_.get();
    start_ += static_cast<off_t>(used_);
    used_ = 0;
    return true;
}

// Waits until the writer is idle. False when what it last wrote fell short:
// that is reported, and nothing is held any more.
bool WriteBehind::wait_for_writer() {
    int error = 0;
    std::size_t unwritten = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return pending_ == nullptr; });
        std::swap(error, failed_error_);
        std::swap(unwritten, failed_unwritten_);
    }
    if (error == 0) return true;
    drop(error, unwritten);
    return false;
}

// Writes the filling buffer at the file position (which is where the held
// bytes start: nothing moved it while bytes were held).
bool WriteBehind::write_held() {
    const auto [unwritten, error] = write_out(fd_, filling_, used_);
    if (unwritten != 0) {
        drop(error, unwritten);
        return false;
    }
    start_ += static_cast<off_t>(used_);
    used_ = 0;
    return true;
}

// Reports bytes that could not be written and holds nothing any more.
void WriteBehind::drop(int error, std::size_t unwritten) {
    report_machine_failure("cannot write " + std::to_string(unwritten) + " bytes to " +
                           file_name(fd_) + ": " + std::strerror(error));
    release_reservation();
    handle_.reset();
    used_ = 0;
}

void WriteBehind::run_writer() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ != nullptr || stop_; });
        if (pending_ == nullptr) return;  // stopped, nothing left to write
        const uint8_t* bytes = pending_;
        const std::size_t size = pending_size_;
        const int fd = pending_fd_;
        lock.unlock();
        const auto [unwritten, error] = write_out(fd, bytes, size);
        lock.lock();
        failed_error_ = error;
        failed_unwritten_ = unwritten;
        pending_ = nullptr;
        changed_.notify_all();
    }
}

// Reserves the file up to `end` and kReserveAhead beyond, within the
// process's file size limit. False when the range cannot be had: no room,
// a quota, a file system without reservations, or past the limit.
bool WriteBehind::reserve(off_t end) {
    off_t target = end + kReserveAhead;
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
// own size drops what lies beyond it.
void WriteBehind::release_reservation() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || reserved_ <= st.st_size) return;
    if (::ftruncate(fd_, st.st_size) != 0)
        report_machine_failure("cannot free the space reserved past the end of " +
                                   file_name(fd_) + ": " + std::strerror(errno),
                               false);
    reserved_ = st.st_size;
}

}  // namespace ws
