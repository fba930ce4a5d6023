/*
 * Writes serving figures to a file through a temporary neighbour and a rename, at a limited rate.
 */
#include "tools/nwbridge/progress_file.h"

#include <filesystem>
#include <fstream>

namespace nwbridge {

namespace {

constexpr auto kEvery = std::chrono::milliseconds(500);

void write_progress(const std::string& file, unsigned calls, uint64_t bytes) {
    // Beside the target, since a rename cannot cross file systems.
    const std::string next = file + ".next";
    {
        std::ofstream out(next);
        out << calls << " " << bytes << "\n";
        if (!out) return;
    }
    std::error_code ec;
    std::filesystem::rename(next, file, ec);
}

}  // namespace

void ProgressFile::note(unsigned calls, uint64_t bytes) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Figures that come too soon are discarded, not kept for later, so the file may lag behind the
    // last call.
    if (now - last_ < kEvery) return;
    last_ = now;
    write_progress(path_, calls, bytes);
}

}  // namespace nwbridge
