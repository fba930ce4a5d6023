#include "world/world_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "world/program_name.h"
#include "world/world.h"

namespace nwworld {

namespace {

constexpr const char* kLockFile = "world.lock";

// "mundivel (process 1234)" for the process that holds a lock on the file
// open at `fd`, from /proc/locks; empty when it cannot be told.
std::string lock_holder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos) continue;  // a waiter, not a holder
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, file;
        if (!(fields >> number >> kind >> advisory >> mode >> pid >> file)) continue;
        if (kind != "FLOCK" || file != id || pid == std::to_string(::getpid())) continue;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        std::getline(comm, name);
        return (name.empty() ? "process " + pid : name + " (process " + pid + ")");
    }
    return {};
}

bool try_lock(int fd, int operation, int& error) {
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        error = errno;
        return false;
    }
}

}  // namespace

WorldLock::~WorldLock() {
    if (fd_ >= 0) ::close(fd_);
}

uint64_t WorldLock::generation() const {
    if (fd_ < 0) return 0;
    uint8_t b[8] = {};
    if (::pread(fd_, b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return 0;
    uint64_t g = 0;
    for (int i = 7; i >= 0; --i) g = g << 8 | b[i];
    return g;
}

void WorldLock::next_generation() {
    uint64_t g = generation() + 1;
    uint8_t b[8];
    for (auto& byte : b) byte = static_cast<uint8_t>(g), g >>= 8;
    // A lost count only makes a reader read the world once more than needed.
    if (::pwrite(fd_, b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
    }
}

WorldLock lock_world(const std::filesystem::path& dir, LockMode mode) {
    const std::filesystem::path file = dir / kLockFile;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        // A world this program may not write: its lock is taken on a file
        // opened for reading, and where there is none, and none can be made,
        // nobody who could change the world holds it either.
        fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) return WorldLock(-1);
    }
    if (fd < 0)
        throw WorldError(file.string() + ": cannot open the lock: " +
                         (errno == ELOOP ? std::string("it is a link") : std::strerror(errno)));
    WorldLock lock(fd);
    const int operation = mode == LockMode::Shared ? LOCK_SH : LOCK_EX;
    int error = 0;
    if (try_lock(fd, operation, error)) return lock;
    // Held by another program: look again soon, and after a moment say who
    // holds it and wait until it is free.
    const auto start = std::chrono::steady_clock::now();
    auto pause = std::chrono::microseconds(200);
    while (error == EWOULDBLOCK && std::chrono::steady_clock::now() - start < kQuietLockWait) {
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
        if (try_lock(fd, operation, error)) return lock;
    }
    if (error == EWOULDBLOCK) {
        const std::string holder = lock_holder(fd);
        std::fprintf(stderr, "%s: waiting for the lock of world %s, held by %s\n", program_name(),
                     dir.c_str(), holder.empty() ? "another program" : holder.c_str());
        for (;;) {
            if (::flock(fd, operation) == 0) return lock;
            if (errno != EINTR) break;
        }
        error = errno;
    }
    throw WorldError(file.string() + ": cannot lock: " + std::strerror(error));
}

}  // namespace nwworld
