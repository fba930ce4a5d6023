/*
 * Tests the DOS file calls in two ways. A table of calls runs against a scripted INT 21h, once
 * with every call succeeding and once with every call failing, which checks the registers going in
 * and the value coming out. The fixture tests then create real files through a simulated
 * workstation. They make a temporary folder the current directory, so that the DOS name and the
 * host's own file functions reach the same file.
 */
#include "crt/dos_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "host_port/machine.h"
#include "tests/support/scripted_machine.h"
#include "tests/support/test_world.h"

namespace {

// Turns DS:DX back into a host pointer, so that a test can compare it with the address of the
// object passed in. It asks for one byte, so only the start of the buffer is checked.
const void* far_target(const port::Registers& r) {
    return port::host::memory().resolve(port::FarPtr{r.dx, r.ds}, 1);
}

char file_name[] = "printq.out";
uint8_t data[8192];

struct FileCall {
    const char* what;
    std::function<int16_t()> call;
    uint16_t ax, bx, cx;  // the registers DOS must see
    const void* ds_dx;    // where DS:DX must point, or null when unused
    uint16_t answer;      // AX that DOS gives back on success
    int16_t result;       // what the call then returns
};

// Only close has a result that differs from AX: DOS leaves 3E00h there and the call must still
// return 0. A read of 0 bytes and a write of 100 out of 3616 count as successes, and the caller
// gets the count.
const FileCall file_calls[] = {
    {"create", [] { return crt::dos_create(file_name, crt::DOS_ATTRIBUTE_NORMAL); }, 0x3C00, 0, 0,
     file_name, 5, 5},
    {"create read-only", [] { return crt::dos_create(file_name, 0x01); }, 0x3C00, 0, 1, file_name,
     7, 7},
    {"open for writing", [] { return crt::dos_open(file_name, crt::DOS_OPEN_WRITE); }, 0x3D01, 0, 0,
     file_name, 6, 6},
    {"read", [] { return crt::dos_read(9, data, 8192); }, 0x3F00, 9, 8192, data, 8192, 8192},
    {"read at the end", [] { return crt::dos_read(9, data, 8192); }, 0x3F00, 9, 8192, data, 0, 0},
    {"write", [] { return crt::dos_write(5, data, 3616); }, 0x4000, 5, 3616, data, 3616, 3616},
    {"short write", [] { return crt::dos_write(5, data, 3616); }, 0x4000, 5, 3616, data, 100, 100},
    {"close", [] { return crt::dos_close(5); }, 0x3E00, 5, 0, nullptr, 0x3E00, 0},
};

TEST(DosFile, CallsLoadDosRegistersAndReturnAx) {
    for (const FileCall& c : file_calls) {
        nwtest::ScriptedMachine machine;
        machine.on_int21 = [&](port::Registers& r) {
            r.ax = c.answer;
            // Carry alone tells success from failure, so the script clears it and leaves the other
            // flags as they came.
            r.flags &= static_cast<uint16_t>(~port::FLAG_CARRY);
        };
        EXPECT_EQ(c.call(), c.result) << c.what;
        // Stops the test here on a wrong count, because calls[0] is read next.
        ASSERT_EQ(machine.calls.size(), 1u) << c.what;
        const port::Registers& in = machine.calls[0].in;
        EXPECT_EQ(machine.calls[0].kind, nwtest::Call::Kind::Int21) << c.what;
        EXPECT_EQ(in.ax, c.ax) << c.what;
        EXPECT_EQ(in.bx, c.bx) << c.what;
        // Close passes no buffer, so neither CX nor DS:DX is compared for it.
        if (c.ds_dx != nullptr) {
            EXPECT_EQ(in.cx, c.cx) << c.what;
            EXPECT_EQ(far_target(in), c.ds_dx) << c.what;
        }
    }
}

TEST(DosFile, CarryGivesMinusOneAndKeepsTheError) {
    // 5 and 6 are also handles that the table returns on success, so a call that judged by AX and
    // not by carry would fail here.
    for (const uint16_t error : {uint16_t{2}, uint16_t{5}, uint16_t{6}}) {
        for (const FileCall& c : file_calls) {
            nwtest::ScriptedMachine machine;
            machine.on_int21 = [&](port::Registers& r) {
                r.ax = error;
                r.flags |= port::FLAG_CARRY;
            };
            // Cleared for each call, so that an error kept from the row before cannot pass for
            // this one.
            crt::dos_error = 0;
            EXPECT_EQ(c.call(), -1) << c.what;
            EXPECT_EQ(crt::dos_error, error) << c.what;
        }
    }
}

// Opening for writing only, on the simulated workstation's DOS.
class CreateForWriting : public testing::Test {
protected:
    void SetUp() override {
        saved_ = std::filesystem::current_path();
        char pattern[] = "/tmp/nwcrt-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        std::filesystem::current_path(dir_);
    }
    // Leaves the folder before deleting it, so that the process does not stay in a directory that
    // is gone.
    void TearDown() override {
        std::filesystem::current_path(saved_);
        std::filesystem::remove_all(dir_);
    }
    // Reads through the host, not through the calls under test. A missing file also gives an empty
    // string.
    static std::string contents() {
        std::ifstream in("printq.out", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Built before SetUp runs, so while the old current directory is still in force.
    nwtest::InstalledWorkstation station_{nwtest::demo_like_world(nwworld::RequesterKind::None)};
    std::filesystem::path saved_, dir_;
};

TEST_F(CreateForWriting, CutsAnExistingFileAndOpensItWriteOnly) {
    { std::ofstream("printq.out") << "an earlier, longer content"; }
    const int16_t h = crt::dos_create_for_writing(file_name, crt::DOS_ATTRIBUTE_NORMAL);
    ASSERT_GE(h, 0);
    // Looked at before the write, so the cut must come from the creation itself. Without it, the
    // three bytes written next would leave "newearlier, longer content".
    EXPECT_EQ(contents(), "");
    EXPECT_EQ(crt::dos_write(static_cast<uint16_t>(h), "new", 3), 3);
    EXPECT_EQ(crt::dos_read(static_cast<uint16_t>(h), data, 1), -1) << "not open for reading";
    crt::dos_close(static_cast<uint16_t>(h));
    EXPECT_EQ(contents(), "new");
}

TEST_F(CreateForWriting, CreatesAMissingFile) {
    const int16_t h = crt::dos_create_for_writing(file_name, crt::DOS_ATTRIBUTE_NORMAL);
    ASSERT_GE(h, 0);
    EXPECT_EQ(crt::dos_write(static_cast<uint16_t>(h), "x", 1), 1);
    crt::dos_close(static_cast<uint16_t>(h));
    EXPECT_EQ(contents(), "x");
    // The normal attribute must not come out as a read-only file on the host.
    EXPECT_NE(std::filesystem::status("printq.out").permissions() &
                  std::filesystem::perms::owner_write,
              std::filesystem::perms::none);
}

TEST_F(CreateForWriting, RefusesAReadOnlyFileAndLeavesIt) {
    { std::ofstream("printq.out") << "keep"; }
    std::filesystem::permissions("printq.out", std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);
    EXPECT_EQ(crt::dos_create_for_writing(file_name, crt::DOS_ATTRIBUTE_NORMAL), -1);
    EXPECT_EQ(crt::dos_error, 5);
    // The old text is still there, so the refusal came before any cut.
    EXPECT_EQ(contents(), "keep");
}

}  // namespace
