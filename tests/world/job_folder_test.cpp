// Claiming a job's file: only a regular file inside files/, reached through
// no link, for one job only; each refusal names what is wrong.
#include "world/job_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/fileserver_fixture.h"

namespace {

namespace stdfs = std::filesystem;

TEST(JobFolder, ClaimsEachJobFileOnceAndSaysWhatIsWrongWithTheRest) {
    nwtest::TempDir dir;
    dir.write("world.json", "{}");
    dir.write("files/a", "a");
    dir.write("files/sub/c", "c");
    // The link's target is relative to files/, so it leads to files/a, a regular file inside the
    // folder, and is refused as a link all the same.
    stdfs::create_symlink("a", dir.path() / "files/link");
    const std::string world = dir.path().string();
    // The 300 x's exceed the 255 bytes that common Linux file systems allow one name. The refusal
    // quotes the first 60 characters only: "files/" and 54 x's.
    const std::string long_name = "files/" + std::string(300, 'x');
    struct Case {
        std::string name;
        std::string refusal;  // empty: claimed
    };
    const Case cases[] = {
        {"files/a", ""},
        {"files/a", "job file " + world + "/files/a belongs to another job too"},
        {"files/./a", "job file " + world + "/files/./a belongs to another job too"},
        {"files/sub/c", ""},
        {"files/sub/./c", "job file " + world + "/files/sub/./c belongs to another job too"},
        {"files/none", "job file " + world + "/files/none does not exist"},
        {"files/a/x", "job file " + world + "/files/a/x does not exist"},
        {"files/sub", "job file " + world + "/files/sub is not a regular file"},
        {"world.json", "job file " + world + "/world.json is not inside " + world + "/files"},
        {"files/link", "files/link: a link, not a file of the world's own"},
        {long_name, "job file " + long_name.substr(0, 60) + "...: File name too long"},
    };
    // One folder serves all the rows because claims add up in it: files/a must be claimed by the
    // first row for the next two spellings of it to be refused.
    nwworld::JobFolder folder(dir.path());
    for (const Case& c : cases) {
        const std::string refusal = folder.claim(c.name);
        // An empty expectation is compared whole, since find("") succeeds in any string and would
        // let a refusal pass.
        if (c.refusal.empty())
            EXPECT_EQ(refusal, "") << c.name;
        else
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.name << ": " << refusal;
    }
}

}  // namespace
