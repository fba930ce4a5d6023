// The machine's limit for a copy: writes SIZE bytes to OUT in 256 KiB writes
// from one buffer in memory, then removes SOURCE, for each SOURCE named.
// With --reserve it also does what KESTOR's writes do beyond the bytes: it
// reserves the file ahead of each write (fallocate, keeping the size) by as
// many bytes as it has written, at most 1 MiB, to a whole block, and frees
// what is reserved past the file's last block when the file is done
// (ftruncate to its size), so that it is the limit for a copy that finds a
// full disk at the write that meets it. With --copy the bytes of each write are first read
// from SOURCE into the buffer (256 KiB reads), so that it is the limit for a
// copy: every byte read from the job's file, then written. With --keep each
// write is sent on to the disk at once (sync_file_range, not waiting) and
// the file, then its folder, is synced before the source goes, so that it
// is the limit for a copy that keeps every byte before it is done, as
// KESTOR keeps printq.out before it finishes the job.
// "write_loop [--reserve] [--copy] [--keep] OUT SIZE SOURCE..." ends 0, or 1 with a message.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr off_t kReserveAhead = off_t{1} << 20;
constexpr off_t kBlock = 4096;

off_t whole_blocks(off_t bytes) { return (bytes + kBlock - 1) / kBlock * kBlock; }

// The current folder, where OUT lies, synced.
bool sync_folder() {
    const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
    return synced;
}

int fail(const char* what) {
    std::fprintf(stderr, "write_loop: %s: %s\n", what, std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    bool reserve = false;
    bool copy = false;
    bool keep = false;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (std::strcmp(argv[first], "--reserve") == 0) reserve = true;
        else if (std::strcmp(argv[first], "--copy") == 0) copy = true;
        else if (std::strcmp(argv[first], "--keep") == 0) keep = true;
        else break;
    }
    if (argc - first < 3) {
        std::fprintf(stderr, "usage: write_loop [--reserve] [--copy] [--keep] OUT SIZE SOURCE...\n");
        return 2;
    }
    const char* out = argv[first];
    const long long size = std::atoll(argv[first + 1]);
    std::vector<unsigned char> buffer(std::size_t{256} << 10, 0x5A);
    for (int i = first + 2; i < argc; ++i) {
        const int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return fail(out);
        const int in = copy ? ::open(argv[i], O_RDONLY | O_CLOEXEC) : -1;
        if (copy && in < 0) return fail(argv[i]);
        off_t reserved = 0;
        for (long long done = 0; done < size;) {
            const std::size_t want = static_cast<std::size_t>(
                size - done < static_cast<long long>(buffer.size()) ? size - done : buffer.size());
            const off_t end = static_cast<off_t>(done + static_cast<long long>(want));
            if (reserve && end > reserved) {
                const off_t target = whole_blocks(end + (end < kReserveAhead ? end : kReserveAhead));
                if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, reserved, target - reserved) != 0)
                    return fail("fallocate");
                reserved = target;
            }
            if (copy) {
                for (std::size_t got = 0; got < want;) {
                    const ssize_t r = ::read(in, buffer.data() + got, want - got);
                    if (r <= 0) return fail(argv[i]);
                    got += static_cast<std::size_t>(r);
                }
            }
            const ssize_t n = ::write(fd, buffer.data(), want);
            if (n <= 0) return fail(out);
            if (keep) ::sync_file_range(fd, static_cast<off_t>(done), n, SYNC_FILE_RANGE_WRITE);
            done += n;
        }
        if (reserve && reserved > whole_blocks(static_cast<off_t>(size)) &&
            ::ftruncate(fd, static_cast<off_t>(size)) != 0)
            return fail("ftruncate");
        if (keep && (::fsync(fd) != 0 || !sync_folder())) return fail("fsync");
        if (::close(fd) != 0) return fail(out);
        if (in >= 0) ::close(in);
        if (::unlink(argv[i]) != 0) return fail(argv[i]);
    }
    return 0;
}
