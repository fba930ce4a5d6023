// Removing a finished job's file. On a disk that discards freed blocks,
// freeing those of a large file takes a tenth of a second and more per
// 256 MiB, and the call that drops the file's last name waits for it. So
// that no other program waits with it, a removal made while the world's
// lock is held only takes the file's name away (a rename inside its folder)
// and the blocks are freed once the lock is released, in the same process.
#ifndef NW_WORLD_FILE_RECLAIM_H
#define NW_WORLD_FILE_RECLAIM_H

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace nwworld {

class DeferredRemovals;

// Removes `name` from the open folder `folder` (a link itself, not what it
// names). Failures are ignored, as by a remove that finds nothing. With
// `later`, the file is renamed to a name of that folder that no job file
// has and removed when `later` ends; a file left so by a process that died
// is unnamed to every job and goes at the next opening of the world.
void remove_in_folder(int folder, const std::string& name, DeferredRemovals* later = nullptr);
// The same for `file`, whose folder is opened as the path names it.
void remove_file(const std::filesystem::path& file, DeferredRemovals* later = nullptr);

// Declared before the world's lock is taken, so that it ends after the lock
// is released, and handed to the removals made under the lock: the files
// they set aside are removed when it ends.
class DeferredRemovals {
public:
    DeferredRemovals() = default;
    ~DeferredRemovals();
    DeferredRemovals(const DeferredRemovals&) = delete;
    DeferredRemovals& operator=(const DeferredRemovals&) = delete;

private:
    friend void remove_in_folder(int folder, const std::string& name, DeferredRemovals* later);
    // A name to set a file aside under: ".removed-PID-N", N counted up from
    // a random start, so that deferrals alive at once in one process (the
    // requests of several stations) take names of their own.
    std::string next_name();

    std::vector<std::pair<int, std::string>> set_aside_;  // a folder of its own, the name there
    unsigned last_number_ = 0;
    bool numbered_ = false;  // last_number_ holds its random start
};

}  // namespace nwworld

#endif
