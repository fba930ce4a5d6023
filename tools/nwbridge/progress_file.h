// --progress-file: "CALLS BYTES" (calls served, link bytes moved) kept in a
// file while nwbridge serves, for a runner to watch.
#ifndef NW_TOOLS_NWBRIDGE_PROGRESS_FILE_H
#define NW_TOOLS_NWBRIDGE_PROGRESS_FILE_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace nwbridge {

class ProgressFile {
public:
    explicit ProgressFile(std::string path) : path_(std::move(path)) {}
    // Writes the figures, at most once each half second, from any thread;
    // the file is replaced whole so that a reader never sees half.
    void note(unsigned calls, uint64_t bytes);

private:
    const std::string path_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace nwbridge

#endif
