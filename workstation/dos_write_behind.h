// Gathering of DOS writes to host files: consecutive writes to one regular
// file collect in a buffer and reach the file in one write(2) when it is
// full, or when the program makes any call other than the copy loop's two
// (the machine's gate lands them first). Everything happens in the caller's
// thread, at the call that fills the buffer or at the gate.
//
// Bytes enter the buffer only after the range they will occupy is reserved
// on disk (fallocate, keeping the file's size), so landing them cannot run
// out of space. The reservation runs ahead of the bytes by as many as the
// file has had from this handle so far, at most kReserveAhead, to a whole
// block: a small file is reserved within its last block and has nothing to
// free at the end, which on a disk that discards freed blocks is a round trip
// to the device. When the reservation is refused the caller writes directly,
// and a full disk is then a short write at the call, as DOS reports it. Held
// bytes that still cannot land (an I/O error) are reported as a failure of
// the machine, which stops the program's run before it is answered again.
#ifndef NW_WORKSTATION_DOS_WRITE_BEHIND_H
#define NW_WORKSTATION_DOS_WRITE_BEHIND_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "workstation/host_files.h"
#include "world/machine_failure.h"

namespace ws {

class WriteBehind {
public:
    // 256 KiB: on the copy of a large job, one write(2) for 32 of KESTOR's
    // writes, and a buffer that stays in a core's cache with the read path's.
    static constexpr std::size_t kBufferSize = std::size_t{256} << 10;
    static constexpr off_t kReserveAhead = off_t{1} << 20;  // at most reserved past the bytes held

    enum class Take {
        Held,      // the bytes are in the buffer: the write succeeded
        Declined,  // nothing held for this file now: write directly
        Failed,    // held bytes could not be written (reported as a machine failure)
    };

    // Both must outlive this; bytes that do not land are reported to `failures`.
    WriteBehind(HostFiles& files, nwworld::MachineFailures& failures)
        : files_(files), failures_(failures) {}
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Holds `count` bytes (count > 0) written to DOS handle `handle`, host file
    // `fd`, at its file position. Bytes held for another handle land first.
    Take take(uint16_t handle, int fd, const uint8_t* in, std::size_t count) {
        // The copy loop's writes: more of the same file, within the buffer
        // and the reservation.
        if (handle_ && *handle_ == handle && used_ + count < kBufferSize &&
            end_ + static_cast<off_t>(count) <= reserved_) {
            std::memcpy(buffer_.get() + used_, in, count);
            used_ += count;
            end_ += static_cast<off_t>(count);
            return Take::Held;
        }
        return take_any(handle, fd, in, count);
    }

    // The DOS handle whose bytes are held, if any.
    std::optional<uint16_t> held_handle() const { return handle_; }

    // Writes the held bytes to their file and frees what stays reserved past
    // its end. False when bytes could not be written: that is reported as a
    // failure of the machine, and nothing is held any more.
    bool flush();

private:
    Take take_any(uint16_t handle, int fd, const uint8_t* in, std::size_t count);
    bool write_held();
    bool reserve(off_t end);
    void release_reservation();

    HostFiles& files_;
    nwworld::MachineFailures& failures_;
    std::unique_ptr<uint8_t[]> buffer_;  // kBufferSize, allocated on first use
    std::optional<uint16_t> handle_;     // set while a file is held
    int fd_ = -1;
    std::size_t used_ = 0;
    off_t start_ = 0;     // the file position when its bytes were first held
    off_t end_ = 0;       // the file position after the held bytes
    off_t reserved_ = 0;  // the file is reserved on disk up to here
    off_t block_ = 1;     // the file's block size
};

}  // namespace ws

#endif
