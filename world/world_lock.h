// The lock of a world directory (world.lock): many readers or one writer,
// each for one request or one tool command. The lock file also holds the
// world's generation, counted up by each writer, so that a program can tell
// whether world.json changed since it last read or wrote it.
#ifndef NW_WORLD_WORLD_LOCK_H
#define NW_WORLD_WORLD_LOCK_H

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace nwworld {

enum class LockMode { Shared, Exclusive };

// Holds the lock while it lives.
class WorldLock {
public:
    explicit WorldLock(int fd) : fd_(fd) {}
    WorldLock(WorldLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    WorldLock& operator=(WorldLock&&) = delete;
    ~WorldLock();

    // The generation the lock file holds (0 for a new lock file).
    uint64_t generation() const;
    // Counts the generation up; only under the exclusive lock, after world.json changed.
    void next_generation();

private:
    int fd_;
};

// How long a program waits quietly for a lock another program holds; after
// that it prints one line naming the holder, and waits on.
inline constexpr std::chrono::milliseconds kQuietLockWait{1000};

// Takes the lock of world directory `dir`, waiting while another program
// holds it. The lock file is opened without following a link, and only for
// reading in a world this program may not write (where it cannot be made,
// no lock is held: such a world can be read, and no change to it kept).
// Throws WorldError when the lock file cannot be opened or locked.
WorldLock lock_world(const std::filesystem::path& dir, LockMode mode = LockMode::Exclusive);

}  // namespace nwworld

#endif
