// The host's view of DOS memory during one call: bytes sent along with the
// call and bytes the call writes stay consistent however they overlap.
#include "tools/nwbridge/link_memory.h"

#include "tools/nwbridge/datagram_link.h"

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
    unsigned reads = 0, writes = 0;
    uint16_t data = 4096;

    bool send(FrameType type, std::span<const uint8_t> p) override {
        if (type == FrameType::Read) ++reads;
        if (type == FrameType::Write) {
            ++writes;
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
    uint16_t max_data() const override { return data; }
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

// A call's changes go as WRITEs but for the last ones that fit the room the
// link gives, which the ANSWER carries; DOS memory ends the same either way.
TEST(LinkMemory, TheLastChangesThatFitTheAnswersRoomAreLeftForIt) {
    constexpr std::size_t kRoom = bridge::kDatagramAnswerRoom;
    struct Case {
        const char* what;
        std::vector<std::size_t> runs;  // bytes written whole, each far from the others
        std::size_t room;
        unsigned writes;
        std::vector<std::size_t> carried;
    };
    const std::vector<Case> cases{
        {"an 8 KiB read over IPX", {8192}, kRoom, 5, {1337}},
        {"the same over a byte stream", {8192}, 0, 6, {}},
        {"a last piece that fills its WRITE", {2 * 1371}, kRoom, 2, {}},
        {"the room exactly", {1371 + 1346}, kRoom, 1, {1346}},
        {"a byte past the room", {1371 + 1347}, kRoom, 2, {}},
        {"two small runs", {1000, 300}, kRoom, 0, {1000, 300}},
        {"only the last run fits", {1100, 300}, kRoom, 1, {300}},
    };
    for (const Case& c : cases) {
        RecordingLink link;
        link.data = bridge::kMaxData;
        bridge::LinkMemory memory(link, {0, 0x1000}, 0, std::chrono::milliseconds(50));
        memory.begin_call(1);
        std::vector<uint8_t> expected(0x20000, 0);
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            const port::FarPtr at{0, static_cast<uint16_t>(0x1000 + 0x200 * i)};
            std::vector<uint8_t> bytes(c.runs[i]);
            for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<uint8_t>(b * 7 + i + 1);
            std::copy(bytes.begin(), bytes.end(), expected.begin() + 0x10000 + 0x2000 * static_cast<std::ptrdiff_t>(i));
            ASSERT_TRUE(memory.write(at, bytes.data(), bytes.size())) << c.what;
        }
        ASSERT_TRUE(memory.write_back(c.room)) << c.what;
        EXPECT_EQ(link.writes, c.writes) << c.what;
        EXPECT_EQ(memory.writes(), c.writes) << c.what;
        std::vector<std::size_t> carried;
        for (const bridge::SentMemory& m : memory.answer_changes()) {
            carried.push_back(m.bytes.size());
            const uint32_t at = (uint32_t{m.at.segment} << 4) + m.at.offset;
            std::copy(m.bytes.begin(), m.bytes.end(), link.dos.begin() + at);
        }
        EXPECT_EQ(carried, c.carried) << c.what;
        EXPECT_TRUE(std::equal(link.dos.begin(), link.dos.end(), expected.begin())) << c.what;
    }
}

}  // namespace
