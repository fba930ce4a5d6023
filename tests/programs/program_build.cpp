// Every scenario of this folder runs once per build of the programs; a run
// for the dos build is skipped as a whole when the .COM files are not built.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/programs/world_dir.h"

namespace {

class ProgramBuildCheck : public testing::Environment {
public:
    void SetUp() override {
        if (nwtest::program_build() != nwtest::ProgramBuild::Dos) return;
        for (const char* name : {"KESTOR.COM", "MUNDIVEL.COM"}) {
            const std::filesystem::path com = nwtest::dos_program(name);
            if (!std::filesystem::exists(com))
                GTEST_SKIP() << com << " is not built: build the dos preset "
                             << "(cmake --preset dos && cmake --build --preset dos)";
        }
    }
};

const testing::Environment* const check =
    testing::AddGlobalTestEnvironment(new ProgramBuildCheck);

}  // namespace
