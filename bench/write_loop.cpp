// The machine's limit for a copy: writes SIZE bytes to OUT in 256 KiB writes
// from one buffer in memory, then removes SOURCE, for each SOURCE named.
// "write_loop OUT SIZE SOURCE..." ends 0, or 1 with a message.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: write_loop OUT SIZE SOURCE...\n");
        return 2;
    }
    const long long size = std::atoll(argv[2]);
    std::vector<unsigned char> buffer(std::size_t{256} << 10, 0x5A);
    for (int i = 3; i < argc; ++i) {
        const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            std::fprintf(stderr, "write_loop: %s: %s\n", argv[1], std::strerror(errno));
            return 1;
        }
        for (long long done = 0; done < size;) {
            const std::size_t want = static_cast<std::size_t>(
                size - done < static_cast<long long>(buffer.size()) ? size - done : buffer.size());
            const ssize_t n = ::write(fd, buffer.data(), want);
            if (n <= 0) {
                std::fprintf(stderr, "write_loop: %s: %s\n", argv[1], std::strerror(errno));
                return 1;
            }
            done += n;
        }
        if (::close(fd) != 0 || ::unlink(argv[i]) != 0) {
            std::fprintf(stderr, "write_loop: %s\n", std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
