// The pcap trace, decoded by tshark as an independent check of the framing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fileserver/wire.h"
#include "tests/support/tshark.h"
#include "tests/workstation/workstation_fixture.h"

namespace {

using nwtest::tshark;

// Requests of every kind the workstation carries: the program's NCP 23 over
// the shell or the VLM requester, a faulted reply, and the workstation's own
// NCP 72 reads at even and odd offsets, cut at the buffer size of 64 bytes,
// and its NCP 66 close.
std::filesystem::path write_trace(nwworld::RequesterKind kind) {
    const std::filesystem::path trace = nwtest::temp_file("unused", {}).parent_path() / "t.pcap";
    nwworld::World world = nwtest::demo_like_world(kind);
    nwworld::Fault f;
    f.function = 23;
    f.subfunction = 0x11;
    f.completion = 0x96;
    f.nth = 2;
    world.faults.push_back(f);
    world.buffer_size = 64;
    nwtest::InstalledWorkstation iw(std::move(world), ws::WorkstationOptions{trace, {}});
    ws::Workstation& w = iw.ws();
    nwtest::ncp(w, 23, nwtest::nw23(0x11), 128);
    nwtest::ncp(w, 23, nwtest::nw23(0x11), 128);
    const auto handle = nwtest::serviced_job_handle(w, nwtest::pattern(100));
    const uint16_t dos = nwtest::job_file_dos_handle(w, handle, 100);
    port::Registers r;
    for (uint16_t n : {1, 7, 200}) nwtest::dos_read(w, dos, n, r);
    r = nwtest::zero_regs();
    r.ax = 0x3E00;
    r.bx = dos;
    w.int21(r);
    w.finish();
    return trace;
}

class Trace : public testing::TestWithParam<nwworld::RequesterKind> {};

TEST_P(Trace, TsharkFindsNothingMalformed) {
    if (!nwtest::tshark_available()) GTEST_SKIP() << "tshark is not installed";
    const std::filesystem::path trace = write_trace(GetParam());
    EXPECT_EQ(tshark(trace, "-2 -Y _ws.malformed"), "");
}

TEST_P(Trace, EveryPacketDecodesAsNcpWithMatchingSequenceAndConnection) {
    if (!nwtest::tshark_available()) GTEST_SKIP() << "tshark is not installed";
    const std::filesystem::path trace = write_trace(GetParam());
    const std::string fields =
        tshark(trace,
               "-T fields -E separator=, -e ncp.type -e ncp.seq -e ncp.connection -e ncp.func "
               "-e ncp.subfunc -e ncp.completion_code -e ncp.file_offset -e ncp.max_bytes "
               "-e ncp.num_bytes");
    const std::string expected =
        // 23/17 twice, the second answered by the fault
        "0x2222,0,5,0x17,17,,,,\n0x3333,0,5,0x17,17,0x00,,,\n"
        "0x2222,1,5,0x17,17,,,,\n0x3333,1,5,0x17,17,0x96,,,\n"
        // get the queue's ID, attach, service
        "0x2222,2,5,0x17,53,,,,\n0x3333,2,5,0x17,53,0x00,,,\n"
        "0x2222,3,5,0x17,111,,,,\n0x3333,3,5,0x17,111,0x00,,,\n"
        "0x2222,4,5,0x17,124,,,,\n0x3333,4,5,0x17,124,0x00,,,\n"
        // reads of 1, 7 and 200 bytes of the 100-byte file: offsets 0, 1, then
        // 8 and 72 in pieces of at most 64 bytes; the last piece is short
        "0x2222,5,5,0x48,,,0,1,\n0x3333,5,5,0x48,,0x00,,,1\n"
        "0x2222,6,5,0x48,,,1,7,\n0x3333,6,5,0x48,,0x00,,,7\n"
        "0x2222,7,5,0x48,,,8,64,\n0x3333,7,5,0x48,,0x00,,,64\n"
        "0x2222,8,5,0x48,,,72,64,\n0x3333,8,5,0x48,,0x00,,,28\n"
        // close
        "0x2222,9,5,0x42,,,,,\n0x3333,9,5,0x42,,0x00,,,\n";
    EXPECT_EQ(fields, expected);
}

// The frames of a pcap file: after the 24-byte file header, records of a
// 16-byte header (the third field the frame's length) and the frame.
std::vector<std::vector<uint8_t>> frames_of(const std::filesystem::path& trace) {
    const std::vector<uint8_t> bytes = nwtest::file_bytes(trace);
    std::vector<std::vector<uint8_t>> frames;
    std::size_t at = 24;
    while (at + 16 <= bytes.size()) {
        const std::size_t length = fileserver::wire::get_le32(&bytes[at + 8]);
        if (at + 16 + length > bytes.size()) break;
        frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + 16),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + 16 + length));
        at += 16 + length;
    }
    EXPECT_EQ(at, bytes.size()) << trace;
    return frames;
}

// The replies to the workstation's reads, byte for byte: the count, the pad
// byte at an odd offset, the file's bytes, and a short last piece.
TEST_P(Trace, ReadRepliesCarryTheCountThePadAndTheFileBytes) {
    const std::vector<std::vector<uint8_t>> frames = frames_of(write_trace(GetParam()));
    ASSERT_EQ(frames.size(), 20u);
    const std::vector<uint8_t> file = nwtest::pattern(100);
    const ws::IpxAddress server{1, {0x02, 0x00, 0x00, 0x00, 0x01, 0x01}, 0x0451};
    const ws::IpxAddress station{1, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, 0x4003};
    struct Case {
        uint8_t sequence;
        std::size_t offset;
        std::size_t count;
    } cases[] = {{5, 0, 1}, {6, 1, 7}, {7, 8, 64}, {8, 72, 28}};
    for (const auto& c : cases) {
        std::vector<uint8_t> data{0, static_cast<uint8_t>(c.count)};
        if (c.offset & 1) data.push_back(0);
        for (std::size_t i = 0; i < c.count; ++i) data.push_back(file[c.offset + i]);
        const ws::NcpPacket back{server, station, c.sequence, 5, 1};
        EXPECT_EQ(frames[2u * c.sequence + 1], ws::ncp_reply_frame(back, 0, 0, data))
            << "read at " << c.offset;
    }
}

INSTANTIATE_TEST_SUITE_P(Requesters, Trace,
                         testing::Values(nwworld::RequesterKind::Shell,
                                         nwworld::RequesterKind::Vlm));

}  // namespace
