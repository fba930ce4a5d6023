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

// Goes on from `done` after a short write: if 4096 of 10000 bytes were taken, the next call offers
// the other 5904. A signal just repeats the call.
void write_all_of(int fd, const std::string& text, const stdfs::path& file) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 counts as a failure too, or the loop could spin without progress.
        if (n <= 0) throw WorldError(file.string() + ": cannot write: " + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
}

// The spare of `file`, opened for writing: a regular file of that one name
// only (a link, or a file with another name too, is removed for a new one),
// made when there is none.
int open_spare(const stdfs::path& spare, const stdfs::path& file) {
    for (int tries = 0; tries < 2; ++tries) {
        const int fd = ::open(spare.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) return fd;
        if (fd >= 0) ::close(fd);
        ::unlink(spare.c_str());
    }
    throw WorldError(file.string() + ": cannot create a new file: " + std::strerror(errno));
}

// Overwrites the spare just opened at `fd` with `text` in place: its blocks
// are used again, and only a tail past the text's end is cut off.
void overwrite_spare(int fd, const std::string& text, const stdfs::path& file, Durability durability) {
    write_all_of(fd, text, file);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (static_cast<uint64_t>(st.st_size) > text.size() &&
                                  ::ftruncate(fd, static_cast<off_t>(text.size())) != 0))
        throw WorldError(file.string() + ": cannot write: " + std::strerror(errno));
    if ((st.st_mode & 07777) != 0644 && ::fchmod(fd, 0644) != 0)
        throw WorldError(file.string() + ": cannot set its mode: " + std::strerror(errno));
    if (durability == Durability::Synced && ::fsync(fd) != 0)
        throw WorldError(file.string() + ": cannot sync: " + std::strerror(errno));
}

// Syncs the folder that holds `file`: its names. Returns 0 or an errno value.
int sync_folder_of(const stdfs::path& file) {
    const int dir = ::open(file.has_parent_path() ? file.parent_path().c_str() : ".",
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    const int error = ::fsync(dir) == 0 ? 0 : errno;
    ::close(dir);
    return error;
}

}  // namespace

int keep_written_file(int fd, const stdfs::path& name, bool with_name,
                      ReplacementRecorder* recorder) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    if (::fsync(fd) != 0) return errno;
    if (with_name)
        if (const int error = sync_folder_of(name)) return error;
    if (recorder) recorder->kept(name, with_name);
    return 0;
}

stdfs::path spare_of(const stdfs::path& file) {
    std::string name = ".";
    name += file.filename().string();
    name += ".spare";
    return file.parent_path() / name;
}

void make_spare(const stdfs::path& file, const std::string& text) {
    const stdfs::path spare = spare_of(file);
    const int fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return;
        throw WorldError(spare.string() + ": cannot create a new file: " + std::strerror(errno));
    }
    try {
        write_all_of(fd, text, spare);
    } catch (...) {
        ::close(fd);
        ::unlink(spare.c_str());
        throw;
    }
    ::close(fd);
}

void replace_through_spare(const stdfs::path& file, const std::string& text, Durability durability,
                           ReplacementRecorder* recorder) {
    const stdfs::path spare = spare_of(file);
    const int fd = open_spare(spare, file);
    try {
        overwrite_spare(fd, text, file, durability);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    // The one step that every process sees: the two names swap their files.
    // The first time there is no file to swap with, and the spare takes the name.
    if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) != 0 &&
        (errno != ENOENT ||
         ::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0))
        throw WorldError(file.string() + ": cannot replace: " + std::strerror(errno));
    if (durability == Durability::Synced) sync_folder_of(file);
    if (recorder) recorder->replaced(file, text, durability);
}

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
    if (durability == Durability::Synced) sync_folder_of(file);
    if (recorder) recorder->replaced(file, text, durability);
}

}  // namespace nwworld
