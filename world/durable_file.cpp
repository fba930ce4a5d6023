// A file replaced whole or not at all, and kept once it is replaced.
#include "world/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "world/world.h"

namespace nwworld {

namespace {

namespace stdfs = std::filesystem;

void write_all_of(int fd, const std::string& text, const stdfs::path& file) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw WorldError(file.string() + ": cannot write: " + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void write_atomically(const stdfs::path& file, const std::string& text, Durability durability,
                      ReplacementRecorder* recorder) {
    std::string temp_name = ".";
    temp_name.append(file.filename().string()).append(".XXXXXX");
    std::string temp = (file.parent_path() / temp_name).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw WorldError(file.string() + ": cannot create a new file: " + std::strerror(errno));
    try {
        write_all_of(fd, text, file);
        if (::fchmod(fd, 0644) != 0)
            throw WorldError(file.string() + ": cannot set its mode: " + std::strerror(errno));
        if (durability == Durability::Synced && ::fsync(fd) != 0)
            throw WorldError(file.string() + ": cannot sync: " + std::strerror(errno));
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    ::close(fd);
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        throw WorldError(file.string() + ": cannot replace: " + std::strerror(e));
    }
    if (durability == Durability::Synced) {
        int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                         O_RDONLY | O_DIRECTORY);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    if (recorder) recorder->replaced(file, text, durability);
}

}  // namespace nwworld
