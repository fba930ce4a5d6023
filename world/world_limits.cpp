#include "world/world_limits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "world/world.h"

namespace ws {

namespace {

// Tracks the nesting of arrays and objects across chunks of JSON text,
// skipping what lies inside strings.
class NestingScan {
public:
    // False once the text has gone deeper than `limit`.
    bool feed(const char* text, std::size_t size, std::size_t limit) {
        for (std::size_t i = 0; i < size; ++i) {
            const char c = text[i];
            if (in_string_) {
                if (escaped_)
                    escaped_ = false;
                else if (c == '\\')
                    escaped_ = true;
                else if (c == '"')
                    in_string_ = false;
            } else if (c == '"') {
                in_string_ = true;
            } else if (c == '[' || c == '{') {
                if (++depth_ > limit) return false;
            } else if ((c == ']' || c == '}') && depth_ > 0) {
                --depth_;
            }
        }
        return true;
    }

private:
    std::size_t depth_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
};

}  // namespace

void refuse_oversized_world(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxWorldFileBytes) {
        ::close(fd);
        throw WorldError(file.string() + ": " + std::to_string(st.st_size) +
                         " bytes, larger than a world can be (" +
                         std::to_string(kMaxWorldFileBytes) + " bytes); not read");
    }
    NestingScan scan;
    std::vector<char> chunk(64 * 1024);
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        const bool too_deep =
            !scan.feed(chunk.data(), static_cast<std::size_t>(n), kMaxWorldNesting);
        const bool too_large = total > kMaxWorldFileBytes;  // it grew while being read
        if (too_deep || too_large) {
            ::close(fd);
            throw WorldError(file.string() +
                             (too_deep
                                  ? ": arrays and objects nested deeper than " +
                                        std::to_string(kMaxWorldNesting) +
                                        " levels, deeper than a world can be; not read"
                                  : ": larger than a world can be (" +
                                        std::to_string(kMaxWorldFileBytes) + " bytes); not read"));
        }
    }
    ::close(fd);
}

}  // namespace ws
