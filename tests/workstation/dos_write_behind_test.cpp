// Writes to host files held behind: the bytes land exactly, before the
// program's next other call, within the disk's and the process's limits, and
// a write that cannot land fails the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/workstation/workstation_fixture.h"
#include "workstation/dos_write_behind.h"
#include "world/machine_failure.h"

namespace {

using nwtest::carry;
using nwtest::pattern;
using nwtest::zero_regs;
using Bytes = std::vector<uint8_t>;

// DOS calls of a program on the installed workstation.
struct Program {
    // A reference, not a copy. The tests that call make_workstation build a new Program
    // afterwards, so that it speaks to the station then installed.
    ws::Workstation& w;

    // Starts from zeroed registers and hands back what int21 left in them. A call that is not
    // answered therefore returns AX as passed and flags of 0, which the tests of a stopped run
    // depend on.
    port::Registers call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        port::Registers r = zero_regs();
        r.ax = ax;
        r.bx = bx;
        r.cx = cx;
        r.dx = dx;
        w.int21(r);
        return r;
    }
    // A call that names a file at DS:DX (create, open) and answers a handle.
    uint16_t handle_of(uint16_t ax, const char* name) {
        const port::FarPtr p = port::to_far(name);
        port::Registers r = zero_regs();
        r.ax = ax;
        r.ds = p.segment;
        r.dx = p.offset;
        w.int21(r);
        EXPECT_FALSE(carry(r)) << name;
        // The carry check above does not end the test, so after a failed create or open this is
        // DOS's error code and not a handle.
        return r.ax;
    }
    uint16_t create(const char* name) { return handle_of(0x3C00, name); }
    // AL = 1 asks for write access. Unlike create, an open needs the file to exist and does not
    // empty it, which is what the pipe tests need.
    uint16_t open_for_writing(const char* name) { return handle_of(0x3D01, name); }
    port::Registers write(uint16_t handle, const Bytes& bytes) {
        const port::FarPtr p = port::to_far(bytes.data());
        port::Registers r = zero_regs();
        r.ax = 0x4000;
        r.bx = handle;
        // CX holds 16 bits, so one call can ask for at most 65535 bytes; a longer vector would be
        // cut modulo 65536. An empty vector gives CX = 0, which DOS takes as a request to end the
        // file at the current position.
        r.cx = static_cast<uint16_t>(bytes.size());
        r.ds = p.segment;
        r.dx = p.offset;
        w.int21(r);
        return r;
    }
    // DOS takes the offset as CX:DX, high word first: 0x12345 goes as CX = 1, DX = 0x2345. Origin
    // 0 counts from the start, 1 from the current position, 2 from the end. The new position comes
    // back in DX:AX, so AX alone is enough for the small files here.
    port::Registers seek(uint16_t handle, uint8_t origin, uint32_t at) {
        return call(static_cast<uint16_t>(0x4200 | origin), handle, static_cast<uint16_t>(at >> 16),
                    static_cast<uint16_t>(at));
    }
    port::Registers close(uint16_t handle) { return call(0x3E00, handle); }
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The range must lie within `b`: at + n may equal its size but not pass it, as nothing is checked
// here.
Bytes slice(const Bytes& b, std::size_t at, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// The size the host reports, so bytes still held in the buffer are missing from it.
uintmax_t size_of(const char* name) { return std::filesystem::file_size(name); }

// Runs `body` in a child process (so that its file size limit and machine
// failures stay there) and returns its exit status: 0 when every check held,
// else the number of the first that failed.
int in_child(const std::function<int()>& body) {
    const pid_t child = ::fork();
    // _exit leaves without running destructors or the test framework's own ending, which belong to
    // the parent. A failed EXPECT in the child would not reach the parent's results, so bodies
    // report by number instead.
    if (child == 0) _exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives 100 plus the signal's number, e.g. 106 for SIGABRT, which
    // keeps it apart from the small numbers of failed checks.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Lowers the file size limit of this process, which then gets EFBIG instead of SIGXFSZ.
void limit_file_size(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit changes. The hard one was read just before and is passed back as it was.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Each test in a fresh current directory, on a workstation with the shell and the VLM.
class WriteBehind : public nwtest::InstalledInFreshDirectory {
protected:
    WriteBehind() : InstalledInFreshDirectory(nwworld::RequesterKind::Both) {}

    // Initialized after the base class, whose constructor must already have set iw_. It speaks to
    // the station built there, not to one a test makes later.
    Program dos{iw_->ws()};
};

TEST_F(WriteBehind, BytesLandExactly) {
    struct Case {
        const char* what;
        std::function<void(Program&)> run;
        std::vector<std::pair<const char*, Bytes>> files;
    };
    // Sizes that are odd and pass the buffer's end more than once.
    std::vector<std::size_t> sizes{1, 3, 8191};
    // Enough writes of the largest size to pass twice the buffer: the quotient is rounded down and
    // one is added, so their sum is greater than 2 * kBufferSize. The three sizes before them add
    // up to 8195, so these writes start at an odd offset.
    sizes.insert(sizes.end(), 2 * ws::WriteBehind::kBufferSize / 65535 + 1, 65535);
    sizes.push_back(7);
    std::size_t total = 0;
    for (std::size_t n : sizes) total += n;
    const Bytes all = pattern(total);
    // Ten writes of 7001 bytes, 70010 in all. The same range is also cut from `all`, which is long
    // enough for any buffer size: with a single write of 65535 it still has 8195 + 65535 + 7 =
    // 73737 bytes.
    const Bytes other = pattern(10 * 7001);

    const std::vector<Case> cases{
        {"odd sizes past the buffer's end",
         [&](Program& p) {
             const uint16_t h = p.create("a");
             std::size_t at = 0;
             for (std::size_t n : sizes) {
                 // A failed ASSERT leaves only this lambda, so the comparison of the files still
                 // runs afterwards.
                 ASSERT_EQ(p.write(h, slice(all, at, n)).ax, n);
                 at += n;
             }
             p.close(h);
         },
         {{"a", all}}},
        {"two files, writes taking turns",
         [&](Program& p) {
             const uint16_t a = p.create("a");
             const uint16_t b = p.create("b");
             // Each write goes to the other handle than the one before, so bytes held for one file
             // must not end up in the other or out of order.
             for (std::size_t at = 0; at < other.size(); at += 7001) {
                 p.write(a, slice(other, at, 7001));
                 p.write(b, slice(all, at, 7001));
             }
             p.close(b);
             p.close(a);
         },
         {{"a", other}, {"b", slice(all, 0, 70010)}}},
        {"a seek between writes",
         [](Program& p) {
             const uint16_t h = p.create("a");
             p.write(h, text("abcdef"));
             EXPECT_EQ(p.seek(h, 0, 2).ax, 2);
             // Overwrites "cd" at offset 2 and leaves "ef" after it: "abXYef", still 6 bytes long.
             p.write(h, text("XY"));
             EXPECT_EQ(p.seek(h, 2, 0).ax, 6) << "the end counts the held bytes";
             p.write(h, text("!"));
             p.close(h);
         },
         {{"a", text("abXYef!")}}},
        {"a read back after a write",
         [&](Program& p) {
             const uint16_t h = p.create("a");
             p.write(h, slice(all, 0, 5000));
             p.seek(h, 0, 0);
             port::Registers r;
             // Asks for 6000 bytes where 5000 exist, so the held bytes must have landed and the
             // count must stop at the end of the file. The read leaves the position at 5000, where
             // the next write goes on.
             EXPECT_EQ(nwtest::dos_read(p.w, h, 6000, r), slice(all, 0, 5000));
             p.write(h, slice(all, 5000, 3));
             p.close(h);
         },
         {{"a", slice(all, 0, 5003)}}},
        {"a write of no bytes after held ones cuts the file there",
         [](Program& p) {
             const uint16_t h = p.create("a");
             p.write(h, text("hello, world"));
             p.seek(h, 0, 5);
             // CX = 0 at offset 5 of 12 bytes: " , world" must not come back from the buffer once
             // the file has been cut to "hello".
             p.write(h, {});
             p.close(h);
         },
         {{"a", text("hello")}}},
        {"exit with the files open",
         [&](Program& p) {
             const uint16_t a = p.create("a");
             const uint16_t b = p.create("b");
             p.write(a, slice(all, 0, 9000));
             p.write(b, slice(other, 0, 11));
             p.write(b, slice(other, 11, 12));
             // No close comes first: exit itself has to land what is held for the open handles.
             p.call(0x4C00);
         },
         {{"a", slice(all, 0, 9000)}, {"b", slice(other, 0, 23)}}},
    };
    for (const Case& c : cases) {
        // A new station for each case, so nothing held or left open by one case reaches the next.
        // The names are used again, and create empties the old files.
        make_workstation(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
        Program p{iw_->ws()};
        c.run(p);
        for (const auto& [name, bytes] : c.files)
            EXPECT_EQ(nwtest::file_bytes(name), bytes) << c.what << ": " << name;
    }
}

TEST_F(WriteBehind, TheNextOtherCallSeesTheWholeFile) {
    struct Case {
        const char* what;
        std::function<void(Program&, uint16_t handle, uint16_t other)> call;
    };
    // Several of these calls change nothing themselves: the read asks for 0 bytes, the seek moves
    // by 0 from the current position, and the write to standard error is empty. They must land the
    // held bytes all the same.
    const std::vector<Case> cases{
        {"INT 21h of another kind", [](Program& p, uint16_t, uint16_t) { p.call(0x3000); }},
        {"a write to another file",
         [](Program& p, uint16_t, uint16_t other) { p.write(other, text("x")); }},
        {"a write to standard error",
         [](Program& p, uint16_t, uint16_t) { p.write(2, {}); }},
        {"a read of the file", [](Program& p, uint16_t h, uint16_t) { p.call(0x3F00, h); }},
        {"a seek", [](Program& p, uint16_t h, uint16_t) { p.seek(h, 1, 0); }},
        {"a close", [](Program& p, uint16_t h, uint16_t) { p.close(h); }},
        {"exit", [](Program& p, uint16_t, uint16_t) { p.call(0x4C00); }},
        {"a shell NCP request",
         [](Program& p, uint16_t, uint16_t) { nwtest::ncp(p.w, 23, nwtest::nw23(0x11), 128); }},
        {"INT 2Fh",
         [](Program& p, uint16_t, uint16_t) {
             port::Registers r = zero_regs();
             r.ax = 0x7A20;
             p.w.int2f(r);
         }},
        {"INT 10h",
         [](Program& p, uint16_t, uint16_t) {
             port::Registers r = zero_regs();
             r.ax = 0x0F00;
             p.w.int10(r);
         }},
        {"INT 16h",
         [](Program& p, uint16_t, uint16_t) {
             port::Registers r = zero_regs();
             r.ax = 0x0100;  // is a key waiting: answered without reading one
             p.w.int16(r);
         }},
        {"a VLM far call",
         [](Program& p, uint16_t, uint16_t) {
             port::Registers r = zero_regs();
             r.cx = nwtest::kVlmHandle;
             nwtest::vlm(p.w, r, 0x10, 5);
         }},
        {"the end of the run", [](Program& p, uint16_t, uint16_t) { p.w.finish(); }},
    };
    const Bytes bytes = pattern(10000 + 3 + 77);
    for (const Case& c : cases) {
        make_workstation(nwtest::demo_like_world(nwworld::RequesterKind::Both));
        Program p{iw_->ws()};
        // Created before "out", so that no call comes between the three writes and the call under
        // test.
        const uint16_t other = p.create("other");
        const uint16_t h = p.create("out");
        p.write(h, slice(bytes, 0, 10000));
        p.write(h, slice(bytes, 10000, 3));
        p.write(h, slice(bytes, 10003, 77));
        // Without this check a case would also pass if the writes went straight to the file, and
        // would then prove nothing about the call that follows.
        ASSERT_LT(size_of("out"), bytes.size()) << c.what << ": the writes are held";
        c.call(p, h, other);
        EXPECT_EQ(nwtest::file_bytes("out"), bytes) << c.what;
    }
}

TEST_F(WriteBehind, FullDiskFaultShortensTheSameWrite) {
    nwworld::World world = nwtest::demo_like_world(nwworld::RequesterKind::Shell);
    nwworld::Fault f;
    f.kind = nwworld::Fault::Kind::DosWrite;
    // The fault lets 20000 bytes through. Two writes take 16384, the third gets the remaining
    // 20000 - 16384 = 3616, and the fourth gets 0.
    f.after = 20000;
    world.faults.push_back(f);
    make_workstation(std::move(world));
    Program p{iw_->ws()};
    const Bytes bytes = pattern(4 * 8192);
    const uint16_t h = p.create("full.bin");
    for (uint16_t expected : {8192, 8192, 3616, 0}) {
        const port::Registers r = p.write(h, slice(bytes, 0, 8192));
        // DOS reports a full disk by a count below the one asked for, with carry clear, so a
        // program has to compare AX with CX.
        EXPECT_FALSE(carry(r));
        EXPECT_EQ(r.ax, expected);
    }
    EXPECT_EQ(size_of("full.bin"), 20000u) << "the short write is made at the call";
    p.close(h);
    const Bytes first = slice(bytes, 0, 8192);
    Bytes expected = first;
    expected.insert(expected.end(), first.begin(), first.end());
    expected.insert(expected.end(), first.begin(), first.begin() + 3616);
    EXPECT_EQ(nwtest::file_bytes("full.bin"), expected);
}

TEST_F(WriteBehind, FileSizeLimitIsAFullDiskAtTheCall) {
    const Bytes bytes = pattern(4 * 8192);
    const int status = in_child([&] {
        limit_file_size(20000);
        const uint16_t h = dos.create("out");
        for (int i = 0; i < 2; ++i) {
            const port::Registers r = dos.write(h, slice(bytes, 8192 * i, 8192));
            if (carry(r) || r.ax != 8192) return 1;
        }
        // The reservation is refused and the write made at the call: the
        // bytes below the limit land and the count says so, as on a full disk.
        port::Registers r = dos.write(h, slice(bytes, 2 * 8192, 8192));
        // 20000 - 16384 = 3616 bytes fit below the limit. The next write starts at the limit, so
        // its count is 0, again without carry.
        if (carry(r) || r.ax != 20000 - 2 * 8192) return 2;
        r = dos.write(h, slice(bytes, 3 * 8192, 8192));
        if (carry(r) || r.ax != 0) return 3;
        if (size_of("out") != 20000) return 4;
        // A refusal for size that is found at the call is an answer to the program, not a failure
        // of the machine, so the run must go on.
        if (iw_->ws().failures().failed()) return 5;
        return 0;
    });
    EXPECT_EQ(status, 0);
    // The child left without closing the handle, so these bytes had reached the file by the calls
    // alone.
    EXPECT_EQ(nwtest::file_bytes("out"), slice(bytes, 0, 20000));
}

TEST_F(WriteBehind, AFileThatIsNotRegularIsWrittenAtTheCall) {
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    // The reading end is opened first, since opening a pipe for writing would wait for a reader.
    // O_NONBLOCK lets this open return with no writer there yet.
    const int reader = ::open("pipe", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const uint16_t h = dos.open_for_writing("pipe");
    EXPECT_EQ(dos.write(h, text("abc")).ax, 3);
    char got[8] = {};
    // Read before the close: had the bytes been held, the pipe would be empty and this read would
    // return -1 instead of waiting.
    EXPECT_EQ(::read(reader, got, sizeof got), 3);
    EXPECT_EQ(std::string(got), "abc");
    dos.close(h);
    ::close(reader);
}

// `after` is the number of bytes that still pass before a write fails, and `error` is the errno
// the host then gives. The close and sync faults pass 0 for `after`.
nwworld::Fault host_fault(nwworld::Fault::Kind kind, uint64_t after, int error) {
    nwworld::Fault f;
    f.kind = kind;
    f.after = after;
    f.host_error = error;
    return f;
}

// Held bytes that cannot land, and a close that fails, stop the run at the
// gate: the call that found it is not answered (its registers stay as the
// program passed them), the run ends with status 1, and no later call is
// answered or reaches a server.
TEST_F(WriteBehind, AWriteNotKeptStopsTheRunBeforeTheCallIsAnswered) {
    using Kind = nwworld::Fault::Kind;
    struct Case {
        const char* what;
        nwworld::Fault fault;
        std::function<port::Registers(Program&, uint16_t handle)> call;
    };
    // Fails at the first byte that goes to the host, so the write that is only held succeeds and
    // the loss shows at the call after it.
    const nwworld::Fault lost = host_fault(Kind::HostWrite, 0, EIO);
    const std::vector<Case> cases{
        {"close", lost, [](Program& p, uint16_t h) { return p.close(h); }},
        {"seek", lost, [](Program& p, uint16_t h) { return p.seek(h, 0, 0); }},
        {"read", lost, [](Program& p, uint16_t h) { return p.call(0x3F00, h); }},
        {"DOS version", lost, [](Program& p, uint16_t) { return p.call(0x3000); }},
        {"exit", lost, [](Program& p, uint16_t) { return p.call(0x4C00); }},
        {"an NCP request", lost, [](Program& p, uint16_t) { return p.call(0xF217); }},
        {"INT 10h", lost,
         [](Program& p, uint16_t) {
             port::Registers r = zero_regs();
             r.ax = 0x0F00;
             p.w.int10(r);
             return r;
         }},
        {"a far call", lost,
         [](Program& p, uint16_t) {
             port::Registers r = zero_regs();
             // The value has to have a nonzero high byte, because the check below takes a high
             // byte of 0 as a sign that the call was answered.
             r.ax = 0xFFFF;  // an answer sets it
             nwtest::vlm(p.w, r, 0x10, 0x05);
             return r;
         }},
        // The write that fills the buffer lands it.
        {"the write that fills the buffer", lost,
         [](Program& p, uint16_t h) {
             port::Registers r = zero_regs();
             // n counts the bytes already written, starting with the 8192 that the test wrote
             // before this call. The loop ends when the buffer's size is reached or the run stops,
             // so `r` holds the registers of the write that found the failure.
             for (std::size_t n = 8192; n < ws::WriteBehind::kBufferSize && !p.w.stopped();
                  n += 8192)
                 r = p.write(h, pattern(8192));
             return r;
         }},
        {"the last bytes, at close", host_fault(Kind::HostWrite, 8000, EIO),
         [](Program& p, uint16_t h) { return p.close(h); }},
        {"bytes past the file size limit", host_fault(Kind::HostWrite, 100, EFBIG),
         [](Program& p, uint16_t h) { return p.close(h); }},
        {"a close that fails", host_fault(Kind::HostClose, 0, EIO),
         [](Program& p, uint16_t h) { return p.close(h); }},
        {"a sync at close that fails", host_fault(Kind::HostSync, 0, EIO),
         [](Program& p, uint16_t h) { return p.close(h); }},
    };
    // A copy, because the fault's `nth` is set below while the list is const.
    for (Case c : cases) {
        const int status = in_child([&] {
            nwworld::World world = nwtest::demo_like_world(nwworld::RequesterKind::Both);
            c.fault.nth = 1;
            world.faults.push_back(c.fault);
            make_workstation(std::move(world));
            Program p{iw_->ws()};
            std::vector<int> ends;
            // Set before the first DOS call, so that no end of the run goes unrecorded. The list
            // must hold exactly one end, with status 1.
            p.w.on_exit = [&](int s) { ends.push_back(s); };
            const uint16_t h = p.create("out");
            const port::Registers held = p.write(h, pattern(8192));
            if (carry(held) || held.ax != 8192 || p.w.stopped()) return 1;
            const port::Registers r = c.call(p, h);
            if (!p.w.stopped() || ends != std::vector<int>{1}) return 2;
            // The 0 passed in is the status of a run that went well; the failure has to override
            // it.
            if (p.w.exit_status(0) != 1) return 3;
            // An unanswered call still has its function number in AH, e.g. 3E00h for close. An
            // answered version call would give AX = 5, whose high byte is 0, and a reported error
            // would set carry in the flags.
            if (r.flags != 0 || (r.ax >> 8) == 0)
                return 4;  // not answered: as the program passed them
            const port::Registers later = p.call(0x3000);
            // The version call keeps its 3000h, and being refused must not report the end of the
            // run a second time.
            if (later.ax != 0x3000 || ends.size() != 1) return 5;
            const nwtest::NcpAnswer ncp = nwtest::ncp(p.w, 23, nwtest::nw23(0x11));
            // 17h is 23, the request's function number, which is still in AL because no completion
            // code replaced it.
            if (ncp.code != 0x17) return 6;  // AL as it was: not answered
            return 0;
        });
        EXPECT_EQ(status, 0) << c.what;
    }
}

// A write made at the call that fails for another reason than a full disk
// fails that call; the run goes on.
TEST_F(WriteBehind, ADirectWriteThatFailsFailsItsCall) {
    nwworld::World world = nwtest::demo_like_world(nwworld::RequesterKind::Shell);
    // Two of the three bytes reach the pipe before the error. The call still fails as a whole,
    // with carry set and DOS error 5 (access denied), and the reader finds the 2 bytes below.
    world.faults.push_back(host_fault(nwworld::Fault::Kind::HostWrite, 2, EIO));
    make_workstation(std::move(world));
    Program p{iw_->ws()};
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    const int reader = ::open("pipe", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const uint16_t h = p.open_for_writing("pipe");
    port::Registers r = p.write(h, text("abc"));
    EXPECT_TRUE(carry(r));
    EXPECT_EQ(r.ax, 5);
    EXPECT_FALSE(p.w.stopped());
    // AL is the major version, 5, and AH the minor, 0. A stopped run would have left 3000h here.
    EXPECT_EQ(p.call(0x3000).ax, 5);  // answered
    char got[8] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 2);
    p.close(h);
    ::close(reader);
}

TEST_F(WriteBehind, NoBlocksStayReservedPastTheEndOfFile) {
    struct Case {
        const char* what;
        std::function<void(Program&, uint16_t handle, uint16_t other)> end;
    };
    const std::vector<Case> cases{
        {"close", [](Program& p, uint16_t h, uint16_t) { p.close(h); }},
        {"exit", [](Program& p, uint16_t, uint16_t) { p.call(0x4C00); }},
        {"INT 10h, the file still open",
         [](Program& p, uint16_t, uint16_t) {
             port::Registers r = zero_regs();
             r.ax = 0x0F00;
             p.w.int10(r);
         }},
        {"a write to another file",
         [](Program& p, uint16_t, uint16_t other) { p.write(other, text("x")); }},
    };
    // 24581 bytes: three writes of 8192 and a last one of 5, so the file ends inside a block and
    // any space kept past its end shows in the block count.
    const Bytes bytes = pattern(3 * 8192 + 5);
    {
        std::ofstream("plain", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // The measure for the cases: a file with the same bytes, written by a plain stream with
    // nothing reserved.
    struct stat plain {};
    ASSERT_EQ(::stat("plain", &plain), 0);
    for (const Case& c : cases) {
        make_workstation(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
        Program p{iw_->ws()};
        const uint16_t other = p.create("other");
        const uint16_t h = p.create("out");
        for (std::size_t at = 0; at < bytes.size(); at += 8192)
            p.write(h, slice(bytes, at, std::min<std::size_t>(8192, bytes.size() - at)));
        struct stat st {};
        ASSERT_EQ(::stat("out", &st), 0);
        // Looked at while the writes are still held. If "out" has no more blocks than the plain
        // file, nothing was reserved ahead and giving it back cannot be tested, so the whole test
        // is skipped.
        if (st.st_blocks <= plain.st_blocks) GTEST_SKIP() << "no reservation on this file system";
        c.end(p, h, other);
        ASSERT_EQ(::stat("out", &st), 0);
        // The size shows that the held bytes have landed; the block count below shows that the
        // space reserved beyond them was given back, even in the cases where the file is still
        // open.
        EXPECT_EQ(st.st_size, plain.st_size) << c.what;
        EXPECT_EQ(st.st_blocks, plain.st_blocks) << c.what;
    }
}

}  // namespace
