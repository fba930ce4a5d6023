// Removing a finished job's file. On a disk that discards freed blocks,
// freeing those of a large file takes a tenth of a second and more per
// 256 MiB, and the call that drops the file's last reference waits for it.
// The name goes at once; the last reference is handed to a short-lived
// child process, so that the freeing holds up no answer and no program.
#ifndef NW_WORKSTATION_FILE_RECLAIM_H
#define NW_WORKSTATION_FILE_RECLAIM_H

#include <cstdint>
#include <filesystem>

namespace ws {

// Files with fewer allocated bytes than this are removed in place.
inline constexpr uint64_t kReclaimInBackgroundFrom = 1024 * 1024;

// Removes `file` (a link itself, not what it names). When it returns the name
// is gone; the blocks of a large regular file with no other name are freed
// by a child process that holds no other file of this process open, not
// even the world's lock. Failures are ignored, as by a remove that finds
// nothing; when no child can be started the file is freed in place.
void remove_file(const std::filesystem::path& file);

}  // namespace ws

#endif
