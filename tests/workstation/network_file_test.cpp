// DOS handles on a job file the server holds open: reads as NCP 72 however
// they are cut, faults, and the NCP 66 that closing sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "tests/workstation/workstation_fixture.h"

namespace {

using nwtest::carry;
using nwtest::zero_regs;
using ws::RequesterKind;

struct ReadCase {
    RequesterKind kind;
    std::size_t size;
    uint16_t buffer_size;
    std::vector<uint16_t> reads;  // DOS read counts, repeated until the end of the file
};

class NetworkReads : public testing::TestWithParam<ReadCase> {};

TEST_P(NetworkReads, DeliverTheFileBytesInOrder) {
    const ReadCase c = GetParam();
    ws::World world = nwtest::demo_like_world(c.kind);
    world.buffer_size = c.buffer_size;
    nwtest::InstalledWorkstation iw(std::move(world));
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
                    ReadCase{RequesterKind::Vlm, 0, 1024, {100}}));

class NetworkFile : public testing::Test {
protected:
    void open(ws::World world, std::size_t size) {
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

ws::Fault dos_read_fault(unsigned nth, uint16_t error) {
    ws::Fault f;
    f.kind = ws::Fault::Kind::DosRead;
    f.nth = nth;
    f.error = error;
    return f;
}

TEST_F(NetworkFile, DosReadFaultFailsOnlyTheNthReadAndLosesNoBytes) {
    ws::World world = nwtest::demo_like_world(RequesterKind::Shell);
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
    ws::World world = nwtest::demo_like_world(RequesterKind::Vlm);
    ws::Fault f;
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
