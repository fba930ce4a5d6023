// Removing finished job files: the name goes at once, a large file's blocks
// are freed by a child process that holds nothing else of the caller's.
#include "workstation/file_reclaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace stdfs = std::filesystem;

class FileReclaim : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (stdfs::temp_directory_path() / "reclaim.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { stdfs::remove_all(dir); }

    // A file of `size` bytes whose blocks are allocated on disk.
    stdfs::path make_file(const std::string& name, std::size_t size) const {
        const stdfs::path p = dir / name;
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        const std::string chunk(64 * 1024, 'x');
        for (std::size_t done = 0; done < size; done += chunk.size())
            EXPECT_GT(::write(fd, chunk.data(), std::min(chunk.size(), size - done)), 0);
        ::fsync(fd);
        ::close(fd);
        return p;
    }

    stdfs::path dir;
};

// Whether some process still holds `file` open after its removal.
bool held_after_removal(const stdfs::path& file) {
    const std::string removed = file.string() + " (deleted)";
    std::error_code ec;
    for (const auto& proc : stdfs::directory_iterator("/proc", ec)) {
        std::error_code fd_ec;
        for (const auto& fd : stdfs::directory_iterator(proc.path() / "fd", fd_ec)) {
            std::error_code link_ec;
            if (stdfs::read_symlink(fd.path(), link_ec).string() == removed) return true;
        }
    }
    return false;
}

bool freed_within_seconds(const stdfs::path& file, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (held_after_removal(file)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(FileReclaim, ALargeFileIsGoneAtOnceAndFreedSoonAfter) {
    const stdfs::path big = make_file("big", 8 * ws::kReclaimInBackgroundFrom);
    ws::remove_file(big);
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(big)));
    EXPECT_TRUE(freed_within_seconds(big, 20));
}

// The child that frees the blocks must not keep the caller's other files:
// a pipe the caller closes reads as ended at once, and a lock the caller
// gives up is free at once.
TEST_F(FileReclaim, TheFreeingChildHoldsNothingElseOfTheCaller) {
    const stdfs::path big = make_file("big", 4 * ws::kReclaimInBackgroundFrom);
    const stdfs::path lock_file = dir / ".lock";
    const int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK), 0);

    ws::remove_file(big);

    ::close(pipe_ends[1]);
    char byte;
    EXPECT_EQ(::read(pipe_ends[0], &byte, 1), 0) << "the pipe is still open elsewhere";
    ::close(pipe_ends[0]);
    ::close(lock);
    const int again = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "the lock is still held elsewhere";
    ::close(again);
    EXPECT_TRUE(freed_within_seconds(big, 20));
}

// What is removed is the name given: a link goes and what it names stays; a
// file with a second name keeps its bytes under that name.
TEST_F(FileReclaim, LinksAndSecondNamesLoseOnlyTheNameGiven) {
    const stdfs::path target = make_file("target", 2 * ws::kReclaimInBackgroundFrom);
    const stdfs::path link = dir / "link";
    stdfs::create_symlink(target, link);
    ws::remove_file(link);
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(link)));
    EXPECT_EQ(stdfs::file_size(target), 2 * ws::kReclaimInBackgroundFrom);

    const stdfs::path second = dir / "second";
    stdfs::create_hard_link(target, second);
    ws::remove_file(target);
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(target)));
    EXPECT_EQ(stdfs::file_size(second), 2 * ws::kReclaimInBackgroundFrom);

    const stdfs::path small = make_file("small", 100);
    ws::remove_file(small);
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(small)));

    ws::remove_file(dir / "never-there");  // nothing to do, nothing fails
}

}  // namespace
