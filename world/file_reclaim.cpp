#include "world/file_reclaim.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace nwworld {

DeferredRemovals::~DeferredRemovals() {
    for (const auto& [folder, name] : set_aside_) {
        ::unlinkat(folder, name.c_str(), 0);
        ::close(folder);
    }
}

std::string DeferredRemovals::next_name() {
    if (!numbered_) {
        numbered_ = true;
        if (::getrandom(&last_number_, sizeof last_number_, GRND_NONBLOCK) !=
            static_cast<ssize_t>(sizeof last_number_)) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            last_number_ = static_cast<unsigned>(now.tv_nsec);
        }
    }
    return ".removed-" + std::to_string(::getpid()) + "-" + std::to_string(++last_number_);
}

void remove_in_folder(int folder, const std::string& name, DeferredRemovals* later) {
    if (later) {
        // The name a finished file waits under: a dot name of this process
        // that no other process picks, never replacing a file. The folder
        // is held open, so the removal later goes to the same folder.
        const int held = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
        for (int tries = 0; held >= 0 && tries < 4; ++tries) {
            const std::string aside = later->next_name();
            if (::renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE) == 0) {
                later->set_aside_.emplace_back(held, aside);
                return;
            }
            if (errno != EEXIST) break;
        }
        if (held >= 0) ::close(held);
    }
    ::unlinkat(folder, name.c_str(), 0);
}

void remove_file(const std::filesystem::path& file, DeferredRemovals* later) {
    const std::filesystem::path parent = file.has_parent_path() ? file.parent_path() : ".";
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    remove_in_folder(folder, file.filename().string(), later);
    ::close(folder);
}

}  // namespace nwworld
