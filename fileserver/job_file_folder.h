// The folder a server's job files lie in, opened once, and the opening of a
// job file by its name there: beneath that folder only, following no link,
// and only a regular file. A job file swapped for a link (or lying through
// one) is refused, so a job is never served from bytes that are not its own.
#ifndef NW_FILESERVER_JOB_FILE_FOLDER_H
#define NW_FILESERVER_JOB_FILE_FOLDER_H

#include <filesystem>
#include <string>
#include <string_view>

namespace fileserver {

class JobFileFolder {
public:
    // Takes `fd`, the folder `path` opened with O_DIRECTORY | O_NOFOLLOW, or
    // -1 when there is no such folder (then every job file is refused).
    JobFileFolder(int fd, std::filesystem::path path);
    ~JobFileFolder();
    JobFileFolder(const JobFileFolder&) = delete;
    JobFileFolder& operator=(const JobFileFolder&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

private:
    int fd_;
    std::filesystem::path path_;
};

// A file opened for reading, or what is wrong with its name.
struct OpenedFile {
    int fd = -1;
    std::string refusal;  // "a link, ...", "not a regular file", ...; empty when opened
};

// How a name is resolved below the folder: by the kernel in one call
// (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), falling back to a
// walk of its names, each opened with O_NOFOLLOW in the one before, where
// the kernel cannot. Tests ask for the walk itself.
enum class Resolution { Kernel, NameByName };

// Opens `name` (names joined by '/', below `folder`, none "." or "..")
// for reading; it must be a regular file, reached through no link.
OpenedFile open_beneath(int folder, std::string_view name,
                        Resolution resolution = Resolution::Kernel);

// The same for `file` as a world names a job's file: the folder's path,
// then names below it. The refusal names the file.
OpenedFile open_job_file(const JobFileFolder& folder, const std::filesystem::path& file);

}  // namespace fileserver

#endif
