// Removing finished job files: the name goes at once; inside a deferral the
// file waits under a dot name of its folder and is gone, blocks and all,
// when the deferral ends, with no other process left holding it.
#include "world/file_reclaim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <optional>
#include <vector>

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

std::vector<std::string> names_in(const stdfs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(FileReclaim, AFileIsGoneAtOnceWithNothingLeftHoldingIt) {
    const stdfs::path big = make_file("big", 8 << 20);
    nwworld::remove_file(big);
    EXPECT_TRUE(names_in(dir).empty());
    EXPECT_FALSE(held_after_removal(big));
}

TEST_F(FileReclaim, InADeferralTheNameGoesAtOnceAndTheFileWhenItEnds) {
    const stdfs::path big = make_file("big", 8 << 20);
    const stdfs::path small = make_file("small", 100);
    std::vector<std::string> waiting;
    {
        nwworld::DeferredRemovals removals;
        nwworld::remove_file(big, &removals);
        nwworld::remove_file(small, &removals);
        nwworld::remove_file(dir / "never-there", &removals);  // nothing to do, nothing fails
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(big)));
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(small)));
        waiting = names_in(dir);
        ASSERT_EQ(waiting.size(), 2u);
        for (const std::string& name : waiting) {
            EXPECT_EQ(name.rfind(".removed-", 0), 0u) << name;
            EXPECT_TRUE(stdfs::is_regular_file(dir / name));
        }
        nwworld::DeferredRemovals inner;  // an inner deferral keeps what it sets aside
        const stdfs::path third = make_file("third", 10);
        nwworld::remove_file(third, &inner);
        EXPECT_EQ(names_in(dir).size(), 3u);
    }
    EXPECT_TRUE(names_in(dir).empty());
    for (const std::string& name : waiting) EXPECT_FALSE(held_after_removal(dir / name));
}

// A deferral holds only the files handed to it: another that lives at the
// same time (another station's request) neither takes nor keeps them.
TEST_F(FileReclaim, ADeferralHoldsOnlyTheFilesHandedToIt) {
    std::optional<nwworld::DeferredRemovals> other(std::in_place);
    nwworld::remove_file(make_file("mine", 100));  // none handed: gone at once
    EXPECT_TRUE(names_in(dir).empty());
    {
        nwworld::DeferredRemovals removals;  // ends before the other
        nwworld::remove_file(make_file("deferred", 100), &removals);
        EXPECT_EQ(names_in(dir).size(), 1u);
    }
    EXPECT_TRUE(names_in(dir).empty());
    other.reset();
}

// Deferrals alive at once (the requests of the stations one process serves)
// set their files aside under names of their own: none waits for a name
// another holds, and each file waits until its own deferral ends.
TEST_F(FileReclaim, DeferralsAliveAtOnceSetFilesAsideUnderNamesOfTheirOwn) {
    std::vector<std::optional<nwworld::DeferredRemovals>> deferrals(8);
    for (std::size_t i = 0; i < deferrals.size(); ++i) {
        deferrals[i].emplace();
        nwworld::remove_file(make_file("job" + std::to_string(i), 10), &*deferrals[i]);
    }
    EXPECT_EQ(names_in(dir).size(), deferrals.size());
    deferrals.front().reset();
    EXPECT_EQ(names_in(dir).size(), deferrals.size() - 1);
    deferrals.clear();
    EXPECT_TRUE(names_in(dir).empty());
}

// A file that already has the name a deferred file would take is never replaced.
TEST_F(FileReclaim, ADeferredFileReplacesNothing) {
    const stdfs::path a = make_file("a", 10);
    const stdfs::path b = make_file("b", 10);
    {
        nwworld::DeferredRemovals removals;
        nwworld::remove_file(a, &removals);
        ASSERT_EQ(names_in(dir).size(), 2u);
        const std::string taken = names_in(dir)[0];
        // Its successor name: the counter goes up by one per file set aside.
        const std::string prefix = taken.substr(0, taken.rfind('-') + 1);
        const unsigned n = static_cast<unsigned>(std::stoul(taken.substr(prefix.size())));
        make_file(prefix + std::to_string(n + 1), 3);
        nwworld::remove_file(b, &removals);
        EXPECT_EQ(stdfs::file_size(dir / (prefix + std::to_string(n + 1))), 3u);
        EXPECT_EQ(names_in(dir).size(), 3u);
    }
    EXPECT_EQ(names_in(dir).size(), 1u);  // the file that was there first
}

// What is removed is the name given: a link goes and what it names stays; a
// file with a second name keeps its bytes under that name.
TEST_F(FileReclaim, LinksAndSecondNamesLoseOnlyTheNameGiven) {
    for (const bool deferred : {false, true}) {
        std::optional<nwworld::DeferredRemovals> removals;
        if (deferred) removals.emplace();
        const stdfs::path target = make_file("target", 2 << 20);
        const stdfs::path link = dir / "link";
        stdfs::create_symlink(target, link);
        nwworld::remove_file(link, removals ? &*removals : nullptr);
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(link)));
        EXPECT_EQ(stdfs::file_size(target), std::uintmax_t{2} << 20);

        const stdfs::path second = dir / "second";
        stdfs::create_hard_link(target, second);
        nwworld::remove_file(target, removals ? &*removals : nullptr);
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(target)));
        EXPECT_EQ(stdfs::file_size(second), std::uintmax_t{2} << 20);
        removals.reset();
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"second"}) << deferred;
        stdfs::remove(second);
    }
}

}  // namespace
