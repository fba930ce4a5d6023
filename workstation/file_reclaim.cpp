#include "workstation/file_reclaim.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace ws {

namespace {

DeferredRemovals* active = nullptr;
unsigned set_aside_count = 0;

}  // namespace

DeferredRemovals::DeferredRemovals() : outer_(active) { active = this; }

DeferredRemovals::~DeferredRemovals() {
    active = outer_;
    for (const auto& file : set_aside_) ::unlink(file.c_str());
}

void remove_file(const std::filesystem::path& file) {
    if (active) {
        // The name a finished file waits under: a dot name of this process
        // that no other process picks, never replacing a file.
        for (int tries = 0; tries < 4; ++tries) {
            const std::filesystem::path aside =
                file.parent_path() / (".removed-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(++set_aside_count));
            if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) ==
                0) {
                active->set_aside_.push_back(aside);
                return;
            }
            if (errno != EEXIST) break;
        }
    }
    ::unlink(file.c_str());
}

}  // namespace ws
