// The host's view of DOS memory during one call: bytes sent along with the
// call and bytes the call writes stay consistent however they overlap.
#include "tools/nwbridge/link_memory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using bridge::FrameLink;
using bridge::FrameType;

// A link that keeps what is sent and answers nothing: DOS memory as WRITEs
// leave it, and how many READs were asked for.
class RecordingLink : public FrameLink {
public:
    std::array<uint8_t, 0x20000> dos{};
    unsigned reads = 0;

    bool send(FrameType type, std::span<const uint8_t> p) override {
        if (type == FrameType::Read) ++reads;
        if (type == FrameType::Write) {
            const uint32_t at = (uint32_t{static_cast<uint16_t>(p[3] | p[4] << 8)} << 4) +
                                static_cast<uint16_t>(p[1] | p[2] << 8);
            std::memcpy(dos.data() + at, p.data() + 5, p.size() - 5);
        }
        return true;
    }
    Received receive(std::chrono::milliseconds) override {
        return {Status::Timeout, {}, "nothing comes"};
    }
    void drain(std::chrono::milliseconds) override {}
    uint16_t max_data() const override { return 4096; }
    bool closed() const override { return false; }
    uint64_t bytes_in() const override { return 0; }
    uint64_t bytes_out() const override { return 0; }
};

TEST(LinkMemory, WritesReachEveryPieceSentAlongThatTheyOverlap) {
    RecordingLink link;
    bridge::LinkMemory memory(link, {0, 0x1000}, 0, std::chrono::milliseconds(50));
    memory.begin_call(1);
    const std::vector<uint8_t> first(16, 0x11), second(16, 0x22);
    memory.preload({0x0100, 0x1000}, first);   // linear 10100h..1010Fh
    memory.preload({0x0110, 0x1000}, second);  // 10110h..1011Fh
    const uint8_t fresh[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Across both pieces, and reached through another segment.
    ASSERT_TRUE(memory.write({0x0018, 0x1010}, fresh, sizeof fresh));  // 10118h..10127h
    const uint8_t* a = memory.resolve({0x0100, 0x1000}, 16);
    const uint8_t* b = memory.resolve({0x0110, 0x1000}, 16);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(link.reads, 0u) << "the pieces sent along are read from the host's copy";
    EXPECT_EQ(std::vector<uint8_t>(a, a + 16), first) << "untouched";
    EXPECT_EQ(b[7], 0x22);
    EXPECT_EQ(std::vector<uint8_t>(b + 8, b + 16), std::vector<uint8_t>(fresh, fresh + 8));
    // DOS holds what was sent along; afterwards it holds the call's bytes.
    std::vector<uint8_t> expected(first);
    expected.insert(expected.end(), second.begin(), second.end());
    std::copy(expected.begin(), expected.end(), link.dos.begin() + 0x10100);
    ASSERT_TRUE(memory.write_back());
    expected.resize(0x28, 0);
    std::copy(fresh, fresh + 16, expected.begin() + 0x18);
    EXPECT_EQ(std::vector<uint8_t>(link.dos.begin() + 0x10100, link.dos.begin() + 0x10128),
              expected);
}

}  // namespace
