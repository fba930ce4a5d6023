// Write-behind for DOS writes to host files: consecutive writes to one
// regular file gather in a buffer and reach the file in one write(2). A full
// buffer goes to the file from a thread of its own while the next one fills,
// so that the program's copy and the file system's work overlap.
//
// Bytes enter the buffer only after the range they will occupy is reserved
// on disk (fallocate, keeping the file's size), so the write that lands them
// later cannot run out of space; when the reservation is refused the caller
// writes directly, as it would without the buffer. The owner flushes before
// every call that could look at the file, so nothing counted as written is
// missing from the file when the program's next other call returns.
#ifndef NW_WORKSTATION_DOS_WRITE_BEHIND_H
#define NW_WORKSTATION_DOS_WRITE_BEHIND_H

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace ws {

class WriteBehind {
public:
    // 256 KiB: on the copy of a large job, one write(2) for 32 of KESTOR's
    // writes, and a buffer that stays in a core's cache with the read path's
    // (a 1 MiB one falls out of it, and the extra copy then costs more than
    // the calls it saves).
    static constexpr std::size_t kBufferSize = std::size_t{256} << 10;
    static constexpr off_t kReserveAhead = off_t{1} << 20;  // reserved past the bytes held

    enum class Take {
        Held,      // the bytes are in the buffer: the write succeeded
        Declined,  // nothing held for this file now: write directly
        Failed,    // bytes of this handle could not be written (reported): fail the call
    };

    WriteBehind() = default;
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    ~WriteBehind();

    // Holds `count` bytes (count > 0) written to DOS handle `handle`, host file
    // `fd`, at its file position. Bytes held for another handle are flushed
    // first.
    Take take(uint16_t handle, int fd, const uint8_t* in, std::size_t count);

    // The DOS handle whose bytes are held, if any.
    std::optional<uint16_t> held_handle() const;

    // Writes the held bytes to their file and frees what stays reserved past
    // its end. False when bytes could not be written: that is reported as a
    // failure of the machine, and the bytes are dropped. A buffer that failed
    // on the writing thread is reported here, or by the next take(), which
    // then fails.
    bool flush();

private:
    bool writer_failed();
    bool hand_off();
    bool wait_for_writer();
    bool write_held();
    bool reserve(off_t end);
    void release_reservation();
    void drop(int error, std::size_t unwritten);
    void run_writer();

    // Two buffers of kBufferSize, allocated on first use: one fills while the
    // writer writes the other.
    std::unique_ptr<uint8_t[]> buffers_;
    uint8_t* filling_ = nullptr;
    std::optional<uint16_t> handle_;  // set while a file is held
    int fd_ = -1;
    off_t start_ = 0;     // the file position of filling_[0]
    std::size_t used_ = 0;
    off_t reserved_ = 0;  // the file is reserved on disk up to here

    // The writing thread, started with the first full buffer. While it is
    // busy nothing else touches fd_; what it could not write waits in
    // failed_error_ for this side to report.
    std::thread writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const uint8_t* pending_ = nullptr;  // the buffer being written, or nullptr
    std::size_t pending_size_ = 0;
    int pending_fd_ = -1;
    bool stop_ = false;
    int failed_error_ = 0;
    std::size_t failed_unwritten_ = 0;
};

}  // namespace ws

#endif
