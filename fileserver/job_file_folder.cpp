#include "fileserver/job_file_folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace fileserver {

namespace {

namespace stdfs = std::filesystem;

// O_NONBLOCK: a FIFO put in a job file's place must not hold the server up.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr const char* kLink = "a link, not a file of the world's own; nothing is read through it";

std::vector<std::string_view> names_of(std::string_view name) {
    std::vector<std::string_view> names;
    for (std::size_t at = 0;;) {
        const std::size_t end = name.find('/', at);
        names.push_back(name.substr(at, end == std::string_view::npos ? end : end - at));
        if (end == std::string_view::npos) return names;
        at = end + 1;
    }
}

bool one_name(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

OpenedFile refused(std::string why) { return OpenedFile{-1, std::move(why)}; }

// What an open that failed with `error` says of the name `in` `folder`.
OpenedFile refusal_of(int error, int folder, const std::string& name) {
    if (error == ELOOP) return refused(kLink);
    struct stat st {};
    if (error == ENOTDIR && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return refused(kLink);
    if (error == ENOENT || error == ENOTDIR) return refused("does not exist");
    if (error == EXDEV) return refused("not inside its folder");
    return refused(std::strerror(error));
}

// The kernel's walk, or -1 with errno ENOSYS where it has none.
int open_by_kernel(int folder, const std::string& name) {
    open_how how{};
    how.flags = kReadFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how));
}

OpenedFile open_name_by_name(int folder, const std::vector<std::string_view>& names) {
    int at = folder;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const std::string part(names[i]);
        const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        OpenedFile why = next < 0 ? refusal_of(error, at, part) : OpenedFile{};
        if (at != folder) ::close(at);
        if (next < 0) return why;
        at = next;
    }
    const std::string last(names.back());
    OpenedFile file;
    file.fd = ::openat(at, last.c_str(), kReadFlags);
    if (file.fd < 0) file = refusal_of(errno, at, last);
    if (at != folder) ::close(at);
    return file;
}

}  // namespace

JobFileFolder::JobFileFolder(int fd, stdfs::path path) : fd_(fd), path_(std::move(path)) {}

JobFileFolder::~JobFileFolder() {
    if (fd_ >= 0) ::close(fd_);
}

OpenedFile open_beneath(int folder, std::string_view name, Resolution resolution) {
    const std::vector<std::string_view> names = names_of(name);
    for (std::string_view part : names)
        if (!one_name(part)) return refused("not inside its folder");
    if (folder < 0) return refused("does not exist");
    OpenedFile file;
    if (resolution == Resolution::Kernel) {
        const std::string text(name);
        file.fd = open_by_kernel(folder, text);
        // A kernel without openat2, or a sandbox that refuses it: walk the names.
        if (file.fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG))
            file = open_name_by_name(folder, names);
        else if (file.fd < 0)
            file = refusal_of(errno, folder, text);
    } else {
        file = open_name_by_name(folder, names);
    }
    if (file.fd < 0) return file;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(file.fd);
        return refused("not a regular file");
    }
    // Reads of a regular file never wait; the flag goes for the reads' sake.
    ::fcntl(file.fd, F_SETFL, O_RDONLY);
    return file;
}

OpenedFile open_job_file(const JobFileFolder& folder, const stdfs::path& file) {
    const stdfs::path below = file.lexically_normal().lexically_relative(folder.path().lexically_normal());
    OpenedFile opened = below.empty() || *below.begin() == ".."
                            ? refused("not inside its folder")
                            : open_beneath(folder.fd(), below.generic_string());
    if (opened.fd < 0) {
        opened.refusal = "job file " + file.string() + ": " +
                         (opened.refusal == "not inside its folder"
                              ? "not inside " + folder.path().string()
                              : opened.refusal);
    }
    return opened;
}

}  // namespace fileserver
