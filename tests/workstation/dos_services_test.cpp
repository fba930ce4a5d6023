// DOS services on host files and streams: results and carry/AX on failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_world.h"
#include "tests/workstation/workstation_fixture.h"
#include "world/durable_file.h"

namespace {

using nwtest::carry;
using nwtest::zero_regs;

// Each test in a fresh current directory.
class Dos : public nwtest::InstalledInFreshDirectory {
protected:
    Dos() : InstalledInFreshDirectory(nwworld::RequesterKind::Shell) {}

    // A DOS call with DS:DX at `text` (NUL-terminated).
    port::Registers call_with_name(uint16_t ax, const char* text, uint16_t cx = 0) {
        const port::FarPtr p = port::to_far(text);
        port::Registers r = zero_regs();
        r.ax = ax;
        r.cx = cx;
        r.ds = p.segment;
        r.dx = p.offset;
        w().int21(r);
        return r;
    }
    // CX holds 16 bits, so `bytes` must stay below 65536 bytes. An empty string is not a no-op:
    // DOS takes a write of 0 bytes as an order to set the file's length to the current position.
    port::Registers write(uint16_t handle, const std::string& bytes) {
        const port::FarPtr p = port::to_far(bytes.data());
        port::Registers r = zero_regs();
        r.ax = 0x4000;
        r.bx = handle;
        r.cx = static_cast<uint16_t>(bytes.size());
        r.ds = p.segment;
        r.dx = p.offset;
        w().int21(r);
        return r;
    }
    port::Registers close(uint16_t handle) {
        port::Registers r = zero_regs();
        r.ax = 0x3E00;
        r.bx = handle;
        w().int21(r);
        return r;
    }
};

// Reads the host file directly, not through a DOS handle, so it shows what has really reached the
// file.
std::string contents(const char* name) {
    const std::vector<uint8_t> b = nwtest::file_bytes(name);
    return std::string(b.begin(), b.end());
}

TEST_F(Dos, CreateWriteCloseOpenRead) {
    port::Registers r = call_with_name(0x3C00, "out.bin");
    ASSERT_FALSE(carry(r));
    const uint16_t h = r.ax;
    // DOS gives handles 0 to 4 to the standard devices, so the first file a program opens gets 5
    // or more.
    EXPECT_GE(h, 5);
    r = write(h, "hello, world");
    EXPECT_FALSE(carry(r));
    EXPECT_EQ(r.ax, 12);
    EXPECT_FALSE(carry(close(h)));
    EXPECT_EQ(contents("out.bin"), "hello, world");

    r = call_with_name(0x3D00, "out.bin");
    ASSERT_FALSE(carry(r));
    // Asks for 100 bytes of a 12-byte file: a short read at the end of the file is a success. The
    // handle is taken from `r`, which then receives the registers of the read.
    std::vector<uint8_t> got = nwtest::dos_read(w(), r.ax, 100, r);
    EXPECT_FALSE(carry(r));
    EXPECT_EQ(std::string(got.begin(), got.end()), "hello, world");
}

TEST_F(Dos, CreateCutsAnExistingFileAndWriteOfZeroSetsLength) {
    { std::ofstream("old.txt") << "a much longer earlier content"; }
    port::Registers r = call_with_name(0x3C00, "old.txt");
    ASSERT_FALSE(carry(r));
    const uint16_t h = r.ax;
    write(h, "short");
    // Function 42h with AL=0 seeks from the start of the file to CX:DX, here 2, and returns the
    // new position in DX:AX. The write of 0 bytes further down then cuts "short" to "sh".
    port::Registers seek = zero_regs();
    seek.ax = 0x4200;
    seek.bx = h;
    seek.dx = 2;
    w().int21(seek);
    EXPECT_FALSE(carry(seek));
    EXPECT_EQ(contents("old.txt"), "short") << "the write is in the file once the seek returns";
    EXPECT_EQ(seek.ax, 2);
    r = write(h, "");
    EXPECT_FALSE(carry(r));
    close(h);
    EXPECT_EQ(contents("old.txt"), "sh");
}

// What each close kept: the file's name, and whether its folder was synced too.
class KeptFiles : public nwworld::ReplacementRecorder {
public:
    // Whole-file replacements are ignored, as the test is about closes alone.
    void replaced(const std::filesystem::path&, const std::string&, nwworld::Durability) override {}
    void kept(const std::filesystem::path& file, bool with_name) override {
        kept_.push_back(file.filename().string() + (with_name ? " and its name" : ""));
    }
    std::vector<std::string> kept_;
};

// A close keeps what the program changed (bytes, a cut, a new name made by
// a create, even when the program closed it and opened it again to write)
// and nothing it only read.
TEST_F(Dos, ClosesKeepWhatTheProgramChanged) {
    struct Case {
        const char* what;
        bool exists;  // out.bin is there, 5 bytes, before the steps
        std::vector<std::string> steps;  // c create, o open for writing, r open to read, w write 3, z write 0, x close
        std::vector<std::string> kept;
    };
    // The whole list is compared, so a case with two closes must still give a single entry. In
    // "created, closed, opened, left empty" nothing is ever written, yet the new name has to be
    // kept. A file that was there before is listed without its name, since its folder entry did
    // not change.
    const Case cases[] = {
        {"created, written", false, {"c", "w", "x"}, {"out.bin and its name"}},
        {"created, closed, opened, written", false, {"c", "x", "o", "w", "x"}, {"out.bin and its name"}},
        {"created, closed, opened, left empty", false, {"c", "x", "o", "x"}, {"out.bin and its name"}},
        {"there, opened, cut by a write of 0", true, {"o", "z", "x"}, {"out.bin"}},
        {"there, cut by a create", true, {"c", "x"}, {"out.bin"}},
        {"there, only read", true, {"r", "x"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one directory. Without this, the file left by the case before would turn
        // a create into a cut of an existing file.
        std::filesystem::remove("out.bin");
        if (c.exists) std::ofstream("out.bin") << "12345";
        KeptFiles kept;
        nwworld::World world = nwtest::demo_like_world(nwworld::RequesterKind::Shell);
        world.replacements = &kept;
        // A new workstation for each case, so that no handle or pending change carries over from
        // the last one.
        make_workstation(std::move(world));
        // The handle from the latest create or open; the write and close steps use it, so a case
        // has to start with c, o or r.
        uint16_t h = 0;
        for (const std::string& step : c.steps) {
            port::Registers r{};
            if (step == "c") r = call_with_name(0x3C00, "out.bin");
            if (step == "o") r = call_with_name(0x3D01, "out.bin");
            if (step == "r") r = call_with_name(0x3D00, "out.bin");
            if (step == "w") r = write(h, "abc");
            if (step == "z") r = write(h, "");
            if (step == "x") r = close(h);
            // Stops at the first failing step, since AX would then hold an error code and not a
            // handle.
            ASSERT_FALSE(carry(r)) << step;
            if (step == "c" || step == "o" || step == "r") h = r.ax;
        }
        EXPECT_EQ(kept.kept_, c.kept);
    }
}

TEST_F(Dos, FailuresSetCarryAndDosErrorCode) {
    { std::ofstream("ro.txt") << "keep"; }
    ::chmod("ro.txt", 0444);
    struct Case {
        const char* what;
        uint16_t ax;
        const char* name;
        uint16_t error;
    };
    // The DOS error codes expected below are 2 for file not found, 3 for path not found and 5 for
    // access denied. This name is 200 characters long, and the check on its first 128 shows that
    // no shortened file was created in its place.
    const std::string long_name(200, 'a');
    for (const Case& c :
         {Case{"create read-only", 0x3C00, "ro.txt", 5},
          Case{"create with a name longer than a path", 0x3C00, long_name.c_str(), 3},
          Case{"open read-only for writing", 0x3D01, "ro.txt", 5},
          Case{"open read-only for both", 0x3D02, "ro.txt", 5},
          Case{"open missing", 0x3D00, "missing.txt", 2},
          Case{"create in missing directory", 0x3C00, "no/such.txt", 3},
          Case{"open a directory", 0x3D00, ".", 5}}) {
        const port::Registers r = call_with_name(c.ax, c.name);
        EXPECT_TRUE(carry(r)) << c.what;
        EXPECT_EQ(r.ax, c.error) << c.what;
    }
    EXPECT_EQ(contents("ro.txt"), "keep");
    EXPECT_FALSE(std::filesystem::exists(long_name.substr(0, 128))) << "never cut to another name";
    EXPECT_FALSE(carry(call_with_name(0x3D00, "ro.txt"))) << "reading is allowed";
}

TEST_F(Dos, NamesMapBelowTheCurrentDirectory) {
    std::filesystem::create_directory("sub");
    // The drive letter and the leading slash are dropped and backslashes separate directories, so
    // the first two names reach the same file, ROOTED.TXT. Letter case is kept, which makes
    // rooted.txt a name of its own.
    for (const char* name : {"C:\\ROOTED.TXT", "\\ROOTED.TXT", "/rooted.txt", "sub\\x.txt"}) {
        const port::Registers r = call_with_name(0x3C00, name);
        ASSERT_FALSE(carry(r)) << name;
        close(r.ax);
    }
    EXPECT_TRUE(std::filesystem::exists("ROOTED.TXT"));
    EXPECT_TRUE(std::filesystem::exists("rooted.txt"));
    EXPECT_TRUE(std::filesystem::exists("sub/x.txt"));
    // None of these may create a file: the second goes into sub, back out and then one level above
    // the current directory, and the last names no file at all. Each gives error 3, path not
    // found.
    for (const char* name : {"..\\out.txt", "sub\\..\\..\\out.txt", "..", "\\"}) {
        const port::Registers r = call_with_name(0x3C00, name);
        EXPECT_TRUE(carry(r)) << name;
        EXPECT_EQ(r.ax, 3) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.parent_path() / "out.txt"));
}

TEST_F(Dos, BadHandlesGiveErrorSix) {
    const port::Registers opened = call_with_name(0x3C00, "x");
    ASSERT_FALSE(carry(close(opened.ax)));
    // 3 is one of DOS's standard device handles, 19 and 20 lie on either side of the end of its
    // default table of 20 handles, 999 is far outside, and the last was valid until the close
    // above. Close, write and read must refuse them alike.
    for (uint16_t h : {uint16_t{3}, uint16_t{19}, uint16_t{20}, uint16_t{999}, opened.ax}) {
        port::Registers r = close(h);
        EXPECT_TRUE(carry(r)) << h;
        EXPECT_EQ(r.ax, 6) << h;
        r = write(h, "x");
        EXPECT_TRUE(carry(r)) << h;
        EXPECT_EQ(r.ax, 6) << h;
        nwtest::dos_read(w(), h, 1, r);
        EXPECT_TRUE(carry(r)) << h;
        EXPECT_EQ(r.ax, 6) << h;
    }
}

TEST_F(Dos, FullDiskWritesWhatFitsThenNothing) {
    nwworld::World world = nwtest::demo_like_world(nwworld::RequesterKind::Shell);
    nwworld::Fault f;
    f.kind = nwworld::Fault::Kind::DosWrite;
    // Room for 10 bytes in all: writes of 4 bytes store 4, 4 and 2, and then 0. DOS reports a full
    // disk by a short count in AX with carry clear, so a program has to compare the count with
    // what it asked for.
    f.after = 10;
    world.faults.push_back(f);
    make_workstation(std::move(world));
    const uint16_t h = call_with_name(0x3C00, "full.bin").ax;
    for (uint16_t expected : {4, 4, 2, 0}) {
        const port::Registers r = write(h, "abcd");
        EXPECT_FALSE(carry(r));
        EXPECT_EQ(r.ax, expected);
    }
    close(h);
    EXPECT_EQ(contents("full.bin"), "abcdabcdab");
}

TEST_F(Dos, CountryInformation) {
    struct Case {
        uint16_t country;
        bool fails;
    };
    // Country 49 is the failing case: carry is set and AX holds some nonzero error. The others
    // return their code in BX and fill the buffer at DS:DX, where the currency symbol starts at
    // offset 2; it is a dollar sign for 81 as well.
    for (const Case& c : {Case{1, false}, Case{81, false}, Case{49, true}}) {
        nwworld::World world = nwtest::demo_like_world(nwworld::RequesterKind::None);
        world.country = c.country;
        world.country_fails = c.fails;
        make_workstation(std::move(world));
        uint8_t buffer[40] = {};
        const port::FarPtr p = port::to_far(buffer);
        port::Registers r = zero_regs();
        r.ax = 0x3800;
        r.ds = p.segment;
        r.dx = p.offset;
        w().int21(r);
        EXPECT_EQ(carry(r), c.fails) << c.country;
        if (c.fails) {
            EXPECT_NE(r.ax, 0);
        } else {
            EXPECT_EQ(r.bx, c.country);
            EXPECT_EQ(buffer[2], '$');
        }
    }
}

TEST_F(Dos, StandardOutputAndClearScreenOnAFile) {
    // Standard output is put back before the first expectation, so that a failure message goes to
    // the real output and not into the file being checked.
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(file, STDOUT_FILENO);
    const port::Registers r = write(1, "to stdout");
    port::Registers video = zero_regs();
    // Setting video mode 3 clears the screen on a PC.
    video.ax = 0x0003;
    w().int10(video);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(file);
    EXPECT_FALSE(carry(r));
    EXPECT_EQ(r.ax, 9);
    EXPECT_EQ(contents("stdout.txt"), "to stdout") << "no screen control on a file";
}

TEST_F(Dos, KeysComeFromStdinOneByteEachThenCarry) {
    { std::ofstream("keys") << "aD\x1b"; }
    const int saved = ::dup(STDIN_FILENO);
    const int keys = ::open("keys", O_RDONLY);
    ::dup2(keys, STDIN_FILENO);
    std::vector<std::pair<uint16_t, bool>> got;
    // Functions 07h and 08h both read a key without echo, and they take turns on the same stream.
    // The file holds three bytes, the last one Escape, so the fourth call meets the end of input
    // and returns 0 with carry set.
    for (uint16_t ax : {0x0700, 0x0800, 0x0700, 0x0800}) {
        port::Registers r = zero_regs();
        r.ax = ax;
        w().int21(r);
        // Just AL is compared, because the key is returned there.
        got.emplace_back(r.ax & 0xFF, carry(r));
    }
    // AH=0 asks the BIOS for a key; with the input used up it reports the end by carry too.
    port::Registers bios = zero_regs();
    w().int16(bios);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ::close(keys);
    const std::vector<std::pair<uint16_t, bool>> expected{{'a', false},
                                                          {'D', false},
                                                          {0x1B, false},
                                                          {0, true}};
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(carry(bios));
}

TEST_F(Dos, ExitClosesHandlesAndPassesLowByteOfStatus) {
    const uint16_t h = call_with_name(0x3C00, "left-open").ax;
    port::Registers r = zero_regs();
    // Function 4Ch with status 0Fh in AL, so 15 is recorded and the 4Ch in AH is left out. The
    // call returns here because the installed workstation notes the status and does not end the
    // process, which lets the test try the handle afterwards.
    r.ax = 0x4C0F;
    w().int21(r);
    EXPECT_EQ(iw_->exit_status, 15);
    EXPECT_TRUE(carry(close(h)));
}

TEST_F(Dos, UnknownFunctionIsInvalid) {
    port::Registers r = zero_regs();
    r.ax = 0x6900;
    w().int21(r);
    EXPECT_TRUE(carry(r));
    // Error 1 is DOS's code for an invalid function number.
    EXPECT_EQ(r.ax, 1);
}

}  // namespace
