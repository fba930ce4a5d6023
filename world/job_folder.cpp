/*
 * Decides which files under files/ the jobs of a loaded world may use, and removes files there by
 * name. The constructor opens the folder or refuses it. claim() looks a name up in a listing made
 * on first need and turns to the file system for names the listing lacks. remove_unclaimed() then
 * deletes the listed files whose flag is still false, so every claim of a load must come before
 * it. remove() needs no listing.
 */
#include "world/job_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "world/file_reclaim.h"
#include "world/world.h"

namespace nwworld {

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kFolder = "files";

// One name of a folder's entry: no '/', not "." or "..".
bool one_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// "files/NAME" with NAME one name: NAME.
std::optional<std::string_view> plain_name(const std::string& name) {
    // The prefix is six characters long, so a name must have at least seven: "files/a" gives "a",
    // while "files/" and "files/a/b" give nothing.
    if (name.size() <= 6 || name.compare(0, 6, "files/") != 0) return std::nullopt;
    const std::string_view base = std::string_view(name).substr(6);
    if (base == "." || base == ".." || base.find('/') != std::string_view::npos)
        return std::nullopt;
    return base;
}

std::string resolved(const stdfs::path& path) {
    // realpath allocates its result when given no buffer. On failure it returns null, which free
    // accepts, and the text is empty.
    char* real = ::realpath(path.c_str(), nullptr);
    const std::string text = real ? real : "";
    std::free(real);
    return text;
}

}  // namespace

JobFolder::JobFolder(const stdfs::path& dir) : dir_(dir) {
    const stdfs::path folder = dir / kFolder;
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Made even when the open failed, so that job_files() returns an object for a world without
    // files/ too.
    folder_ = std::make_shared<const fileserver::JobFileFolder>(fd_, folder);
    if (fd_ >= 0) {
        const std::string real_dir = resolved(dir);
        // The final '/' keeps a sibling out of the prefix test in refusal_of: "/w/files2/a" does
        // not begin with "/w/files/". When the directory cannot be resolved this stays empty, and
        // refusal_of then refuses.
        real_ = real_dir.empty() ? std::string() : (stdfs::path(real_dir) / kFolder).string() + "/";
        return;
    }
    // Saved because lstat may overwrite errno, and the last throw reports why the open failed.
    const int error = errno;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        throw WorldError(folder.string() + ": cannot open: " + std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode))
        throw WorldError(folder.string() +
                         ": a link, not a folder of the world's own; nothing in it is read or "
                         "removed");
    if (!S_ISDIR(st.st_mode))
        throw WorldError(folder.string() + ": not a folder; job files lie in a folder files/");
    throw WorldError(folder.string() + ": cannot open: " + std::strerror(error));
}

// Closes nothing itself: fd_ was handed to folder_, which a caller of job_files() may hold longer
// than this object.
JobFolder::~JobFolder() = default;

void JobFolder::list() {
    // Set before anything can fail, so a failed listing is not tried again; the names then go
    // through claim_checked.
    listed_ = true;
    if (fd_ < 0) return;
    // A descriptor of its own, because closedir closes the one it was given and fd_ must stay
    // open.
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* entries = ::fdopendir(fd);
    if (!entries) {
        ::close(fd);
        return;
    }
    while (const dirent* e = ::readdir(entries)) {
        const std::string name = e->d_name;
        if (!one_name(name)) continue;
        bool regular = e->d_type == DT_REG;
        // Some file systems do not tell an entry's type. It is then asked for without following
        // links, so a link never counts as a regular file.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular = ::fstatat(fd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(st.st_mode);
        }
        if (regular) plain_files_.emplace(name, false);
    }
    ::closedir(entries);
}

std::string JobFolder::claim(const std::string& name) {
    if (!listed_) list();
    // The common case: a regular file directly in files/, under a plain name.
    if (const std::optional<std::string_view> base = plain_name(name))
        if (const auto it = plain_files_.find(*base); it != plain_files_.end())
            return claim_listed(it->second, name);
    // Reached by files in deeper folders, other spellings of a path, links, missing files and
    // files made since the listing.
    return claim_checked(name);
}

// `claimed` refers to the value inside plain_files_, so setting it here is what saves the file
// from remove_unclaimed().
std::string JobFolder::claim_listed(bool& claimed, const std::string& name) const {
    if (claimed) return claimed_twice(name);
    claimed = true;
    return {};
}

std::string JobFolder::claim_checked(const std::string& name) {
    std::string real;
    if (std::string refusal = refusal_of(name, real); !refusal.empty()) return refusal;
    // The path below files/, whatever the spelling: "/w/files/sub/a" with real_ "/w/files/" gives
    // "sub/a".
    const std::string key = real.substr(real_.size());
    // A listed file reached by another spelling shares the one flag; otherwise two jobs could
    // claim it, and remove_unclaimed() would delete it.
    if (const auto it = plain_files_.find(key); it != plain_files_.end())
        return claim_listed(it->second, name);
    if (!claimed_deeper_.insert(key).second) return claimed_twice(name);
    return {};
}

std::string JobFolder::refusal_of(const std::string& name, std::string& real) const {
    const stdfs::path file = dir_ / name;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "job file " + file.string() + " does not exist";
        // A name may itself be too long for the system, so the message shows only its first 60
        // characters.
        const std::string shown = name.size() > 64 ? name.substr(0, 60) + "..." : name;
        return "job file " + shown + ": " + std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) return "job file " + file.string() + " is not a regular file";
    real = resolved(file);
    if (real_.empty() || real.size() <= real_.size() || real.compare(0, real_.size(), real_) != 0)
        return "job file " + file.string() + " is not inside " + (dir_ / kFolder).string();
    // Resolved inside files/ is not enough: the servers open it by its name
    // there, through no link.
    const fileserver::OpenedFile opened = fileserver::open_job_file(*folder_, file);
    // The open only tests that the file can be had this way; a claim keeps no descriptor.
    if (opened.fd < 0) return opened.refusal;
    ::close(opened.fd);
    return {};
}

std::string JobFolder::claimed_twice(const std::string& name) const {
    return "job file " + (dir_ / name).string() + " belongs to another job too";
}

void JobFolder::remove_unclaimed() {
    // With no claim made yet, the listing is made here and every regular file in it goes. Links
    // and files in deeper folders are not listed, so they stay.
    if (!listed_) list();
    for (const auto& [name, claimed] : plain_files_)
        if (!claimed) ::unlinkat(fd_, name.c_str(), 0);
}

void JobFolder::remove(const stdfs::path& file, DeferredRemovals* later) const {
    if (fd_ < 0) return;
    // The names below files/, from the world's own name of the file.
    const stdfs::path rel = file.lexically_normal().lexically_relative(dir_.lexically_normal());
    std::vector<std::string> names;
    for (const auto& part : rel) names.push_back(part.string());
    // Under the world "/w", "/w/files/sub/a" gives files, sub, a. "/w/files/../x" normalises to
    // the single name x and is left alone.
    if (names.size() < 2 || names.front() != kFolder) return;
    int folder = fd_;
    // Opens one folder at a time, from the name after files/ to the one before the file.
    // O_NOFOLLOW makes a link on the way end the walk with -1.
    for (std::size_t i = 1; i + 1 < names.size() && folder >= 0; ++i) {
        const int next = one_name(names[i]) ? ::openat(folder, names[i].c_str(),
                                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW |
                                                            O_CLOEXEC)
                                            : -1;
        // Only folders opened by this walk are closed; fd_ serves later calls.
        if (folder != fd_) ::close(folder);
        folder = next;
    }
    if (folder < 0) return;
    // With `later`, remove_in_folder keeps a duplicate of the descriptor, so the folder can be
    // closed right after.
    if (one_name(names.back())) remove_in_folder(folder, names.back(), later);
    if (folder != fd_) ::close(folder);
}

}  // namespace nwworld
