#include "workstation/file_reclaim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace ws {

namespace {

// Closes every descriptor but `a` and `b`.
void close_all_but(int a, int b) {
    const unsigned lo = static_cast<unsigned>(a < b ? a : b);
    const unsigned hi = static_cast<unsigned>(a < b ? b : a);
    if (lo > 0) ::close_range(0, lo - 1, 0);
    if (hi > lo + 1) ::close_range(lo + 1, hi - 1, 0);
    ::close_range(hi + 1, ~0U, 0);
}

// Hands `fd`, the last reference to a removed file, to a grandchild that
// keeps it until this process has closed its own copy. The child in between
// drops every other descriptor before the grandchild is made and ends at
// once, so this process waits only for that and leaves no zombie behind.
// False when no child could be made; `fd` is then still this process's.
bool hand_to_reclaimer(int fd) {
    int done[2];
    if (::pipe2(done, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(done[0]);
        ::close(done[1]);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here: the parent may have threads.
        close_all_but(fd, done[0]);
        if (::fork() != 0) ::_exit(0);  // no grandchild: the parent frees the file
        char byte;
        while (::read(done[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);  // ending closes `fd`: the file's blocks are freed here
    }
    ::close(done[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(fd);
    ::close(done[1]);  // the grandchild's read ends: our copy is closed
    return true;
}

}  // namespace

void remove_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    const bool large = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       st.st_nlink == 1 &&
                       static_cast<uint64_t>(st.st_blocks) * 512 >= kReclaimInBackgroundFrom;
    if (!large) {
        if (fd >= 0) ::close(fd);
        ::unlink(file.c_str());
        return;
    }
    // With `fd` open the unlink only takes the name away.
    if (::unlink(file.c_str()) != 0 || !hand_to_reclaimer(fd)) ::close(fd);
}

}  // namespace ws
