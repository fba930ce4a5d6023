// NCP faults of the world: the nth matching request is answered with the
// fault's completion code and never reaches the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "tests/workstation/workstation_fixture.h"
#include "workstation/ncp_transport.h"
#include "workstation/refusal_log.h"

namespace {

using nwtest::carry;
using nwtest::zero_regs;

// Builds worlds whose fault list makes chosen NCP requests fail, then checks what the caller sees
// and what the server still holds. The first two tests send requests through an installed
// workstation, so the fault travels back through the shell or VLM interface. The last two drive
// the transport directly for the packet size limit and for faults that switch the station off. A
// fault goes into the world before the station or transport is built on it.
nwworld::Fault ncp_fault(uint8_t function, std::optional<uint8_t> subfunction, uint8_t completion,
                         unsigned nth) {
    nwworld::Fault f;
    f.function = function;
    f.subfunction = subfunction;
    f.completion = completion;
    f.nth = nth;
    return f;
}

TEST(NcpFaults, NthRequestOfThatSubfunctionFails) {
    for (nwworld::RequesterKind kind :
         {nwworld::RequesterKind::Shell, nwworld::RequesterKind::Vlm}) {
        nwworld::World world = nwtest::demo_like_world(kind);
        // Matches only function 23 with subfunction 0x11: the first such request passes, the
        // second gets 0x96, the third passes again.
        world.faults.push_back(ncp_fault(23, 0x11, 0x96, 2));
        nwtest::InstalledWorkstation iw(std::move(world));
        const std::vector<uint8_t> info = nwtest::nw23(0x11);
        const std::vector<uint8_t> other =
            nwtest::nw23(0x35, {0x00, 0x01, 5, 'A', 'L', 'I', 'C', 'E'});

        EXPECT_EQ(nwtest::ncp(iw.ws(), 23, info, 128).code, 0);
        // Sent between the two matching requests on purpose: if it counted, it would itself be the
        // second and fail here.
        EXPECT_EQ(nwtest::ncp(iw.ws(), 23, other, 54).code, 0) << "other subfunctions do not count";
        const nwtest::NcpAnswer failed = nwtest::ncp(iw.ws(), 23, info, 128);
        // The shell hands back the bare completion byte, while the VLM answer carries it in the
        // low byte under 0x89, so 0x96 becomes 0x8996.
        EXPECT_EQ(failed.code, kind == nwworld::RequesterKind::Shell ? 0x96 : 0x8996);
        EXPECT_TRUE(std::all_of(failed.data.begin(), failed.data.end(), [](uint8_t b) {
            return b == 0;
        })) << "no reply data";
        EXPECT_EQ(nwtest::ncp(iw.ws(), 23, info, 128).code, 0) << "only the nth";
    }
}

TEST(NcpFaults, FaultedRequestDoesNotReachTheServer) {
    nwworld::World world = nwtest::demo_like_world(nwworld::RequesterKind::Shell);
    // Without a subfunction the fault matches on function 66 alone, and nth 1 hits the first
    // close, which DOS sends below.
    world.faults.push_back(ncp_fault(66, std::nullopt, 0xFF, 1));
    nwtest::InstalledWorkstation iw(std::move(world));
    const auto handle = nwtest::serviced_job_handle(iw.ws(), nwtest::pattern(10));
    const uint16_t dos = nwtest::job_file_dos_handle(iw.ws(), handle, 10);
    port::Registers r = zero_regs();
    r.ax = 0x3E00;
    r.bx = dos;
    iw.ws().int21(r);
    EXPECT_FALSE(carry(r)) << "the DOS handle is gone either way";

    // Reserved byte, the six-byte file handle, offset 0, four bytes.
    const std::vector<uint8_t> read = {0,         handle[0], handle[1], handle[2], handle[3],
                                       handle[4], handle[5], 0,         0,         0,
                                       0,         0,         4};
    // The read uses the server's own handle over NCP 72, since the DOS handle no longer exists.
    // Success shows that the close was answered by the fault and not by the server.
    EXPECT_EQ(nwtest::ncp(iw.ws(), 72, read, 6).code, 0) << "the server's file is still open";
}

}  // namespace

namespace {

TEST(NcpTransport, RequestLargerThanOnePacketIsRefusedUnsent) {
    nwworld::World world = nwtest::demo_like_world(nwworld::RequesterKind::Shell);
    ws::RunLog log;
    ws::NcpTransport transport(world, {}, log);
    std::vector<uint8_t> huge = nwtest::nw23(0x11);
    // 65535 less 30 and 7 leaves 65498, so this request of 65499 bytes is one too long.
    huge.resize(0xFFFF - 30 - 7 + 1);
    EXPECT_EQ(transport.request(0, 23, huge).completion, 0xFF);
    huge.resize(3);
    EXPECT_EQ(transport.request(0, 23, huge).completion, 0) << "a packet's worth goes through";
}

// A kill fault switches the station off: after it, neither a request nor
// a run of reads reaches a server.
TEST(NcpTransport, ASwitchedOffStationSendsNothingMore) {
    for (const auto kill : {nwworld::Fault::Kill::Before, nwworld::Fault::Kill::After}) {
        nwworld::World world = nwtest::demo_like_world(nwworld::RequesterKind::Shell);
        // The completion is 0, yet the caller must get 0xFF: the kill decides the answer, not this
        // code.
        nwworld::Fault f = ncp_fault(23, 0x11, 0, 1);
        f.kill = kill;
        world.faults.push_back(f);
        ws::RunLog log;
        ws::NcpTransport transport(world, {}, log);
        int kills = 0;
        // Set before the first request, because that request already triggers the fault. The
        // callback returns, so the transport can be examined afterwards.
        transport.on_kill = [&] { ++kills; };
        const std::vector<uint8_t> info = nwtest::nw23(0x11);
        EXPECT_EQ(transport.request(0, 23, info).completion, 0xFF);
        EXPECT_EQ(kills, 1);
        EXPECT_TRUE(transport.switched_off());

        // Taken after the kill, so only requests answered from here on can change the comparison
        // at the end.
        const std::size_t answered = log.answered_requests();
        EXPECT_EQ(transport.request(0, 23, info).completion, 0xFF);
        const std::array<uint8_t, 6> handle{};
        std::vector<uint8_t> out(4096);
        // File reads enter the transport by another method than request, so the switch-off is
        // checked here too: refused, with no bytes delivered.
        const ws::NcpTransport::FileReads reads = transport.read_file(0, handle, 0, out, 1024);
        EXPECT_TRUE(reads.refused);
        EXPECT_EQ(reads.bytes, 0u);
        EXPECT_EQ(log.answered_requests(), answered) << "a server answered after the switch-off";
    }
}

}  // namespace
