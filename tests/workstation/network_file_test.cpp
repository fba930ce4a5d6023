// DOS handles on a job file the server holds open: reads as NCP 72 however
// they are cut, traced or not, faults, a world read again, and the NCP 66
// that closing sends.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "tests/workstation/workstation_fixture.h"

namespace {

using nwtest::carry;
using nwtest::zero_regs;
using nwworld::RequesterKind;

struct ReadCase {
    RequesterKind kind;
    std::size_t size;
    uint16_t buffer_size;
    std::vector<uint16_t> reads;  // DOS read counts, repeated until the end of the file
    bool traced = false;  // with a trace every request travels on its own
};

class NetworkReads : public testing::TestWithParam<ReadCase> {};

TEST_P(NetworkReads, DeliverTheFileBytesInOrder) {
    const ReadCase c = GetParam();
    nwworld::World world = nwtest::demo_like_world(c.kind);
    world.buffer_size = c.buffer_size;
    ws::WorkstationOptions options;
    if (c.traced) options.trace = nwtest::temp_file("unused", {}).parent_path() / "t.pcap";
    nwtest::InstalledWorkstation iw(std::move(world), options);
    const std::vector<uint8_t> bytes = nwtest::pattern(c.size);
    const auto handle = nwtest::serviced_job_handle(iw.ws(), bytes);
    const uint16_t dos =
        nwtest::job_file_dos_handle(iw.ws(), handle, static_cast<uint32_t>(c.size));

    std::vector<uint8_t> got;
    port::Registers r;
    for (std::size_t i = 0;; ++i) {
        const uint16_t want = c.reads[i % c.reads.size()];
        const std::vector<uint8_t> part = nwtest::dos_read(iw.ws(), dos, want, r);
        ASSERT_FALSE(carry(r));
        ASSERT_LE(part.size(), want);
        got.insert(got.end(), part.begin(), part.end());
        if (part.size() < want) break;
        ASSERT_LE(got.size(), c.size);
    }
    EXPECT_EQ(got, bytes);
    EXPECT_TRUE(nwtest::dos_read(iw.ws(), dos, 10, r).empty());
    EXPECT_FALSE(carry(r));
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, NetworkReads,
    testing::Values(ReadCase{RequesterKind::Shell, 20000, 1024, {8192}},
                    ReadCase{RequesterKind::Shell, 3001, 512, {1, 3, 7, 1000, 4096}},
                    ReadCase{RequesterKind::Vlm, 3001, 512, {1, 3, 7, 1000, 4096}},
                    ReadCase{RequesterKind::Both, 1025, 1, {333}},
                    ReadCase{RequesterKind::Shell, 8192, 546, {8192}},
                    ReadCase{RequesterKind::Vlm, 0, 1024, {100}},
                    ReadCase{RequesterKind::Shell, 20000, 1024, {8192}, true},
                    ReadCase{RequesterKind::Vlm, 3001, 512, {1, 3, 7, 1000, 4096}, true}));

class NetworkFile : public testing::Test {
protected:
    void open(nwworld::World world, std::size_t size) {
        iw.reset();
        iw = std::make_unique<nwtest::InstalledWorkstation>(std::move(world));
        bytes = nwtest::pattern(size);
        handle = nwtest::serviced_job_handle(iw->ws(), bytes);
        dos = nwtest::job_file_dos_handle(iw->ws(), handle, static_cast<uint32_t>(size));
    }
    // NCP 72 of 4 bytes at offset 0 on the server's handle, bypassing DOS.
    uint16_t raw_read() {
        std::vector<uint8_t> req(13, 0);
        std::copy(handle.begin(), handle.end(), req.begin() + 1);
        req[12] = 4;
        return nwtest::ncp(iw->ws(), 72, req, 6).code;
    }
    std::unique_ptr<nwtest::InstalledWorkstation> iw;
    std::vector<uint8_t> bytes;
    std::array<uint8_t, 6> handle{};
    uint16_t dos = 0;
};

nwworld::Fault dos_read_fault(unsigned nth, uint16_t error) {
    nwworld::Fault f;
    f.kind = nwworld::Fault::Kind::DosRead;
    f.nth = nth;
    f.error = error;
    return f;
}

TEST_F(NetworkFile, DosReadFaultFailsOnlyTheNthReadAndLosesNoBytes) {
    nwworld::World world = nwtest::demo_like_world(RequesterKind::Shell);
    world.faults.push_back(dos_read_fault(2, 0x1F));
    open(std::move(world), 300);
    port::Registers r;
    std::vector<uint8_t> first = nwtest::dos_read(iw->ws(), dos, 100, r);
    EXPECT_FALSE(carry(r));
    nwtest::dos_read(iw->ws(), dos, 100, r);
    EXPECT_TRUE(carry(r));
    EXPECT_EQ(r.ax, 0x1F);
    std::vector<uint8_t> rest = nwtest::dos_read(iw->ws(), dos, 1000, r);
    EXPECT_FALSE(carry(r));
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, bytes);
}

TEST_F(NetworkFile, FailedNcpReadFailsTheDosRead) {
    nwworld::World world = nwtest::demo_like_world(RequesterKind::Vlm);
    nwworld::Fault f;
    f.function = 72;
    f.completion = 0x93;
    f.nth = 2;
    world.faults.push_back(f);
    world.buffer_size = 64;
    open(std::move(world), 300);
    port::Registers r;
    nwtest::dos_read(iw->ws(), dos, 100, r);  // the second NCP 72 of this read fails
    EXPECT_TRUE(carry(r));
    EXPECT_EQ(r.ax, 5);
    EXPECT_EQ(nwtest::dos_read(iw->ws(), dos, 1000, r), bytes) << "nothing was consumed";
}

TEST_F(NetworkFile, AReadTheServerRefusesFailsTheDosRead) {
    for (uint16_t count : {100, 4096}) {
        open(nwtest::demo_like_world(RequesterKind::Shell), 5000);
        std::vector<uint8_t> close(7, 0);
        std::copy(handle.begin(), handle.end(), close.begin() + 1);
        ASSERT_EQ(nwtest::ncp(iw->ws(), 66, close, 0).code, 0);
        port::Registers r;
        EXPECT_TRUE(nwtest::dos_read(iw->ws(), dos, count, r).empty());
        EXPECT_TRUE(carry(r)) << count;
        EXPECT_EQ(r.ax, 6) << count << ": invalid handle";
    }
}

// Reads are the requests DOS makes: a position near 4 GiB wraps to the start
// of the file in the next request, as the offset on the wire is 32 bits.
TEST_F(NetworkFile, OffsetsWrapAtFourGibibytes) {
    const std::filesystem::path file = nwtest::temp_file("huge", {});
    const std::vector<uint8_t> start = nwtest::pattern(1024);
    std::vector<uint8_t> last(1024);
    std::iota(last.begin(), last.end(), uint8_t{1});
    const std::vector<uint8_t> past(1024, 0x5A);
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, start.data(), start.size(), 0), 1024);
    ASSERT_EQ(::pwrite(fd, last.data(), last.size(), 0xFFFFFC00), 1024);
    ASSERT_EQ(::pwrite(fd, past.data(), past.size(), 0x100000000), 1024);  // a sparse file
    ::close(fd);

    iw = std::make_unique<nwtest::InstalledWorkstation>(nwtest::demo_like_world(RequesterKind::Shell));
    fileserver::JobSpec job;
    job.number = 1;
    job.file = file;
    job.client = "BOB";
    iw->ws().world().server("FS1")->add_job("PRINTQ_0", job);
    handle = nwtest::take_job(iw->ws());
    dos = nwtest::job_file_dos_handle(iw->ws(), handle, 0xFFFFFFFF);
    port::Registers r;
    for (uint16_t dx : {0xFFFF, 0xFC01}) {  // forward 7FFFFFFFh, then 7FFFFC01h: FFFFFC00h
        r = zero_regs();
        r.ax = 0x4201;
        r.bx = dos;
        r.cx = 0x7FFF;
        r.dx = dx;
        iw->ws().int21(r);
        ASSERT_FALSE(carry(r));
    }
    EXPECT_EQ(r.dx, 0xFFFF);
    EXPECT_EQ(r.ax, 0xFC00);
    // The last KiB of the file, then its first: the offset wrapped.
    const std::vector<uint8_t> got = nwtest::dos_read(iw->ws(), dos, 2048, r);
    ASSERT_EQ(got.size(), last.size() + start.size());
    EXPECT_TRUE(std::equal(last.begin(), last.end(), got.begin()));
    EXPECT_TRUE(std::equal(start.begin(), start.end(), got.begin() + std::ssize(last)));
    EXPECT_FALSE(carry(r));
}

// After a save that failed, the world on disk is not what the station holds:
// the next read takes the lock and reads the world again, then the reads go
// on without it, from the servers read again (a read made before the change
// found its server in the world as it was). As kept, the job is in service
// and every byte arrives; put back as it was before the service, the world
// has no such file open, however often it is asked.
TEST(NetworkFileInAWorld, AfterAFailedSaveAReadTakesTheWorldAgain) {
    for (const bool put_back : {false, true}) {
        const std::filesystem::path dir =
            nwtest::temp_file("unused", {}).parent_path() / "world";
        std::filesystem::create_directories(dir / "files");
        const std::vector<uint8_t> bytes = nwtest::pattern(20000);
        std::ofstream(dir / "files" / "job1", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        {
            nwworld::World world = nwtest::demo_like_world(RequesterKind::Shell);
            world.dir = dir;
            world.server("FS1")->add_queue("PRINTQ_1", {"ALICE"});
            fileserver::JobSpec job;
            job.number = 1;
            job.file = dir / "files" / "job1";
            job.client = "BOB";
            world.server("FS1")->add_job("PRINTQ_0", job);
            nwworld::Fault save;
            save.kind = nwworld::Fault::Kind::Save;
            save.nth = 3;  // attach and service are kept, the next change is not
            world.faults.push_back(save);
            nwworld::save_world(world);
        }
        const std::vector<uint8_t> before = nwtest::file_bytes(dir / "world.json");
        nwtest::InstalledWorkstation iw(nwworld::open_world(dir));
        const auto handle = nwtest::take_job(iw.ws());
        const uint16_t dos = nwtest::job_file_dos_handle(iw.ws(), handle, 20000);
        port::Registers r;
        std::vector<uint8_t> got = nwtest::dos_read(iw.ws(), dos, 8192, r);
        ASSERT_FALSE(carry(r));
        ASSERT_EQ(got.size(), 8192u);
        const std::string name = "PRINTQ_1";
        std::vector<uint8_t> lookup{0x00, 0x03, static_cast<uint8_t>(name.size())};
        for (char c : name) lookup.push_back(static_cast<uint8_t>(c));  // GCC 12 warns on insert
        const nwtest::NcpAnswer id = nwtest::ncp(iw.ws(), 23, nwtest::nw23(0x35, lookup), 54);
        ASSERT_EQ(id.code, 0);
        const std::vector<uint8_t> queue(id.data.begin(), id.data.begin() + 4);
        ASSERT_EQ(nwtest::ncp(iw.ws(), 23, nwtest::nw23(0x6F, queue), 0).code, 0xFF)
            << "not kept";
        if (put_back) {  // the world as it was before the run: no station in it
            std::ofstream(dir / "world.json", std::ios::binary)
                .write(reinterpret_cast<const char*>(before.data()),
                       static_cast<std::streamsize>(before.size()));
            std::filesystem::remove(dir / "stations.json");
        }

        if (put_back) {
            for (int again = 0; again < 2; ++again) {
                EXPECT_TRUE(nwtest::dos_read(iw.ws(), dos, 8192, r).empty());
                EXPECT_TRUE(carry(r));
                EXPECT_EQ(r.ax, 6) << "invalid handle";
            }
            continue;
        }
        for (;;) {
            const std::vector<uint8_t> part = nwtest::dos_read(iw.ws(), dos, 8192, r);
            ASSERT_FALSE(carry(r));
            got.insert(got.end(), part.begin(), part.end());
            if (part.size() < 8192) break;
        }
        EXPECT_EQ(got, bytes);
    }
}

TEST_F(NetworkFile, WritingIsRefused) {
    open(nwtest::demo_like_world(RequesterKind::Shell), 10);
    const char text[] = "x";
    const port::FarPtr p = port::to_far(text);
    port::Registers r = zero_regs();
    r.ax = 0x4000;
    r.bx = dos;
    r.cx = 1;
    r.ds = p.segment;
    r.dx = p.offset;
    iw->ws().int21(r);
    EXPECT_TRUE(carry(r));
    EXPECT_EQ(r.ax, 5);
}

TEST_F(NetworkFile, CloseSendsNcp66) {
    for (RequesterKind kind : {RequesterKind::Shell, RequesterKind::Vlm}) {
        open(nwtest::demo_like_world(kind), 10);
        ASSERT_EQ(raw_read(), 0);
        port::Registers r = zero_regs();
        r.ax = 0x3E00;
        r.bx = dos;
        iw->ws().int21(r);
        EXPECT_FALSE(carry(r));
        EXPECT_NE(raw_read(), 0) << "the server no longer knows the handle";
    }
}

TEST_F(NetworkFile, ExitClosesIt) {
    open(nwtest::demo_like_world(RequesterKind::Shell), 10);
    port::Registers r = zero_regs();
    r.ax = 0x4C2A;
    iw->ws().int21(r);
    EXPECT_EQ(iw->exit_status, 42);
    EXPECT_NE(raw_read(), 0);
}

}  // namespace
