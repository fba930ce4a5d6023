// The world's files/ folder, the one place a job's file may lie: a job can
// read nothing else, and removing a job's file removes nothing else. The
// folder is opened without following a link (a files/ that is a link or no
// folder is refused before anything in it is read or removed), listed once
// per load, and every removal goes by name through the opened folder, never
// through a path that a link could lead elsewhere.
#ifndef NW_WORLD_JOB_FOLDER_H
#define NW_WORLD_JOB_FOLDER_H

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "fileserver/job_file_folder.h"

namespace nwworld {

class DeferredRemovals;

class JobFolder {
public:
    // Opens DIR/files; a world without one has an empty job folder. Throws
    // WorldError when files/ is a link, or anything but a folder.
    explicit JobFolder(const std::filesystem::path& dir);
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;
    ~JobFolder();

    // files/ as the servers open job files in it, for as long as they need it.
    std::shared_ptr<const fileserver::JobFileFolder> job_files() const { return folder_; }

    // Claims for one job the file that world.json names `name` (relative to
    // the world directory): it must be a regular file inside files/, reached
    // through no link, that belongs to no job claimed before.
    // Returns what is wrong, or an empty string. A plain "files/NAME" that the
    // listing holds as a regular file is claimed without a system call.
    std::string claim(const std::string& name);

    // Removes the regular files directly in files/ that no claim named.
    void remove_unclaimed();

    // Removes `file` (a job's file as a world holds it: the world directory,
    // then a name below files/) by that name; a link goes itself, never what
    // it names. Anything that is not below files/ by name stays. Failures are
    // ignored, as by a remove that finds nothing. With `later`, the file's
    // blocks are freed when `later` ends (remove_in_folder).
    void remove(const std::filesystem::path& file, DeferredRemovals* later = nullptr) const;

private:
    void list();
    // A listed file claimed, unless a job claimed it before.
    std::string claim_listed(bool& claimed, const std::string& name) const;
    // A file found through the file system, claimed once it passes refusal_of.
    std::string claim_checked(const std::string& name);
    // What is wrong with `name` as a job's file, or an empty string and its
    // resolved path in `real`.
    std::string refusal_of(const std::string& name, std::string& real) const;
    std::string claimed_twice(const std::string& name) const;

    std::filesystem::path dir_;
    std::shared_ptr<const fileserver::JobFileFolder> folder_;  // files/, fd -1 when the world has none
    int fd_ = -1;                // folder_'s descriptor
    std::string real_;           // files/ with links resolved and a final '/'
    bool listed_ = false;
    // Names are looked up as they stand in world.json, without a copy.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    // The regular files directly in files/ (no links), and whether a job claimed each.
    std::unordered_map<std::string, bool, NameHash, std::equal_to<>> plain_files_;
    std::unordered_set<std::string> claimed_deeper_;  // claimed files in folders below files/
};

}  // namespace nwworld

#endif
