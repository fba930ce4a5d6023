// The host file layer under the program's DOS writes: every write(2) and
// close(2) of a host file the program writes goes through here, so that the
// world's host-file faults fail them as a failing disk would.
#ifndef NW_WORKSTATION_HOST_FILES_H
#define NW_WORKSTATION_HOST_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "world/durable_file.h"
#include "world/world.h"

namespace ws {

class HostFiles {
public:
    // `faults` (the world's) must outlive this.
    explicit HostFiles(const std::vector<nwworld::Fault>& faults) : faults_(faults) {}

    // Writes `count` bytes at the file position of `fd`. Returns how many
    // were written; when fewer, `error` says why (an errno value).
    std::size_t write(int fd, const uint8_t* in, std::size_t count, int& error);

    // Closes `fd`. False, with `error`, when the close reported that written
    // bytes may not have been kept; the descriptor is closed either way.
    bool close(int fd, int& error);

    // Keeps what was written to `fd`, the file `name` (and, `with_name`, its
    // name in its folder) across a power cut; `recorder`, if any, is told.
    // Returns 0 or the errno value of the sync that failed.
    int keep(int fd, const std::string& name, bool with_name,
             nwworld::ReplacementRecorder* recorder);

    // Whether `error` from write() is the disk's or the process's size limit
    // being reached, which DOS reports as a full disk: a short write.
    static bool is_full_disk(int error);

    // The host file behind `fd`, for messages.
    static std::string name_of(int fd);

private:
    const std::vector<nwworld::Fault>& faults_;
    uint64_t written_ = 0;  // bytes written to host files so far, for "after" faults
    unsigned closes_ = 0;   // closes so far, for "nth" faults
    unsigned keeps_ = 0;    // keeps so far, for "nth" faults
};

}  // namespace ws

#endif
