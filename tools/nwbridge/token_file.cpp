/*
 * Reads the token from the first line of a file and refuses whatever does not fit. The file is
 * opened once, and the checks of its type, permissions, size and contents follow in turn. An empty
 * return means failure, with the reason in `error`.
 */
#include "tools/nwbridge/token_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/nwbridge/link_frame.h"

namespace bridge {

namespace {

constexpr std::size_t kMinToken = 16;

// Closes the descriptor on every way out.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Up to kMaxTokenFileBytes + 1 bytes of `fd`, so that a larger file shows.
bool read_bounded(int fd, std::string& bytes) {
    char buffer[kMaxTokenFileBytes + 1];
    std::size_t have = 0;
    while (have < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + have, sizeof buffer - have);
        // A signal may interrupt the read before any byte came; that is no error, and the read is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    bytes.assign(buffer, have);
    return true;
}

}  // namespace

std::string read_token_file(const std::string& file, std::string& error) {
    // O_NONBLOCK: a FIFO without a writer must not hold the bridge up
    // before fstat can say it is not a regular file.
    const FileDescriptor in{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (in.fd < 0) {
        error = file + ": cannot read the token file: " + std::strerror(errno);
        return {};
    }
    struct stat st{};
    // Asked of the open descriptor and not of the path, so the answers are about the very file
    // that is read below.
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "token: " + file + " is not a regular file";
        return {};
    }
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        error = "token: " + file + " may be read by others; chmod 600 " + file;
        return {};
    }
    std::string bytes;
    if (!read_bounded(in.fd, bytes)) {
        error = file + ": cannot read the token file: " + std::strerror(errno);
        return {};
    }
    // The one byte read beyond the limit tells a larger file from one of just that size, which
    // passes here.
    if (bytes.size() > kMaxTokenFileBytes) {
        error = "token: " + file + " is larger than " + std::to_string(kMaxTokenFileBytes) +
                " bytes";
        return {};
    }
    // Without a newline find gives npos, and the whole text is the line.
    std::string token = bytes.substr(0, bytes.find('\n'));
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
    bool plain = !token.empty();
    // The cast matters, as isalnum is undefined for negative values other than EOF.
    for (char c : token) plain = plain && std::isalnum(static_cast<unsigned char>(c));
    if (!plain || token.size() < kMinToken || token.size() > kMaxToken) {
        error = file + ": the token must be 16 to 64 letters and digits on the first line";
        return {};
    }
    return token;
}

}  // namespace bridge
