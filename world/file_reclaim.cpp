#include "world/file_reclaim.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace ws {

namespace {

// Deferrals nest within one thread: nwbridge serves each station in a
// thread of its own, and one station's deferral never takes another's files.
thread_local DeferredRemovals* active = nullptr;
std::atomic<unsigned> set_aside_count = 0;

}  // namespace

DeferredRemovals::DeferredRemovals() : outer_(active) { active = this; }

DeferredRemovals::~DeferredRemovals() {
    active = outer_;
    for (const auto& [folder, name] : set_aside_) {
        ::unlinkat(folder, name.c_str(), 0);
        ::close(folder);
    }
}

void remove_in_folder(int folder, const std::string& name) {
    if (active) {
        // The name a finished file waits under: a dot name of this process
        // that no other process picks, never replacing a file. The folder
        // is held open, so the removal later goes to the same folder.
        const int held = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
        for (int tries = 0; held >= 0 && tries < 4; ++tries) {
            const std::string aside = ".removed-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(++set_aside_count);
            if (::renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE) == 0) {
                active->set_aside_.emplace_back(held, aside);
                return;
            }
            if (errno != EEXIST) break;
        }
        if (held >= 0) ::close(held);
    }
    ::unlinkat(folder, name.c_str(), 0);
}

void remove_file(const std::filesystem::path& file) {
    const std::filesystem::path parent = file.has_parent_path() ? file.parent_path() : ".";
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    remove_in_folder(folder, file.filename().string());
    ::close(folder);
}

}  // namespace ws
