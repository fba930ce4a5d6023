// The link's frames byte for byte. The expected checks come from an
// independent CRC-16 (polynomial 1021h, initial FFFFh) routine.
#include <gtest/gtest.h>

#include <string_view>

#include "tools/nwbridge/link_frame.h"

namespace {

using bridge::FrameType;

// 29B1h is the well-known check value of this CRC variant for the digits 1 to 9, with no bit
// reflection and no final inversion. Another variant using the same polynomial gives a different
// result.
TEST(LinkFrame, CheckIsCrc16WithPolynomial1021AndInitialFFFF) {
    constexpr std::string_view text = "123456789";
    EXPECT_EQ(bridge::crc16(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())),
              0x29B1);
}

TEST(LinkFrame, CallFrameBytes) {
    // The initializer follows the order of the struct's fields: kind, ten register words, three
    // further words, sequence. The payload is 1 + 1 + 20 + 6 = 28 bytes, with the sequence moved
    // up to follow the kind.
    bridge::Call call{bridge::CallKind::Int21,
                      {0xF217, 0, 3, 0x28, 0x10, 0x200, 0, 0x1234, 0x1234, 0x0202},
                      {0, 0x20, 6},
                      7};
    const std::vector<uint8_t> expected{
        0xA5, 0x02, 28,   0,                             // sync, CALL, length
        0x21, 0x07,                                      // INT 21h, call 7
        0x17, 0xF2, 0x00, 0x00, 0x03, 0x00, 0x28, 0x00,  // ax bx cx dx
        0x10, 0x00, 0x00, 0x02, 0x00, 0x00,              // si di bp
        0x34, 0x12, 0x34, 0x12, 0x02, 0x02,              // ds es flags
        0x00, 0x00, 0x20, 0x00, 0x06, 0x00,              // caller, module, function
        0xE6, 0x8D};                                     // check, low byte first
    // Comparing against fixed bytes pins the wire layout; a round trip alone would still pass if
    // writer and reader changed together.
    EXPECT_EQ(bridge::encode_frame(FrameType::Call, bridge::call_payload(call)), expected);

    // parse_call takes the payload alone, so the four header bytes and the two check bytes are
    // left out.
    const auto back = bridge::parse_call(std::span(expected).subspan(4, 28));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sequence, 7);
    EXPECT_EQ(back->regs.ax, 0xF217);
    EXPECT_EQ(back->regs.flags, 0x0202);
    EXPECT_EQ(back->words[2], 6);
}

TEST(LinkFrame, WelcomeReadWriteAndAnswerPayloads) {
    const bridge::Nonce nonce{1, 2, 3, 4, 5, 6, 7, 8};
    // The 14 payload bytes end in the eight of the nonce, which keep their order; 41h and DBh are
    // the check.
    const std::vector<uint8_t> welcome{0xA5, 0x81, 14, 0, 4, 0, 0, 3, 2, 0,
                                       1,    2,    3,  4, 5, 6, 7, 8, 0x41, 0xDB};
    EXPECT_EQ(bridge::encode_frame(FrameType::Welcome, bridge::welcome_payload(false, 3, 2, nonce)),
              welcome);
    const auto w = bridge::parse_welcome(std::span(welcome).subspan(4, 14));
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->refused);
    EXPECT_EQ(w->writes, 2);
    EXPECT_EQ(w->nonce, nonce);
    // One byte less than the full 14 has to be refused, not read with a shortened nonce.
    EXPECT_FALSE(bridge::parse_welcome(std::span(welcome).subspan(4, 13))) << "cut short";
    // Sequence, offset, segment and length, each word low byte first: 1 + 2 + 2 + 2 = 7 bytes.
    EXPECT_EQ(bridge::read_payload(0x5C, {0x0010, 0x1234}, 0x0200),
              (std::vector<uint8_t>{0x5C, 0x10, 0x00, 0x34, 0x12, 0x00, 0x02}));
    // A WRITE carries no length of its own: after the five bytes of sequence and address, the rest
    // of the payload is data.
    EXPECT_EQ(bridge::write_payload(0x07, {0xFFFE, 0x9000}, std::vector<uint8_t>{7, 8}),
              (std::vector<uint8_t>{0x07, 0xFE, 0xFF, 0x00, 0x90, 7, 8}));
    // Ten different register values make any swap of two registers visible. 0A0Bh and 0103h have
    // unequal halves, so they also show the byte order. The whole is 1 + 1 + 20 + 2 = 24 bytes,
    // the last word being the count of WRITEs.
    EXPECT_EQ(bridge::answer_payload(bridge::AnswerStatus::Failed, 0x42,
                                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x0A0B}, 0x0103),
              (std::vector<uint8_t>{1, 0x42, 1, 0, 2, 0, 3, 0, 4, 0,    5,    0,
                                    6, 0,    7, 0, 8, 0, 9, 0, 0x0B, 0x0A, 0x03, 0x01}));
    bridge::Hello hello{3, {0x0100, 0x2345}, 1024, 3, {9, 8, 7, 6, 5, 4, 3, 2}};
    const std::vector<uint8_t> hello_bytes{0x03, 0x00, 0x00, 0x01, 0x45, 0x23, 0x00, 0x04, 0x03,
                                           9,    8,    7,    6,    5,    4,    3,    2};
    EXPECT_EQ(bridge::hello_payload(hello), hello_bytes);
    const auto back = bridge::parse_hello(hello_bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->nonce, hello.nonce);
    EXPECT_EQ(back->station, 3);
    EXPECT_EQ(back->area_length, 1024);
    // A hello is exactly 17 bytes long: 16 are too few and 18 too many, so trailing bytes are not
    // ignored.
    EXPECT_FALSE(bridge::parse_hello(std::span(hello_bytes).first(16))) << "cut short";
    EXPECT_FALSE(bridge::parse_hello(std::vector<uint8_t>(18, '1'))) << "too long";
}

TEST(LinkFrame, CallWithMemorySentAlong) {
    // Each piece adds a six-byte header and its data to the call, so two bytes and one byte make 8
    // + 7 = 15 more.
    bridge::Call call{bridge::CallKind::Int21, {}, {}, 9,
                      {{{0x0010, 0x1234}, {0xAA, 0xBB}}, {{0xFFFF, 0x0001}, {0xCC}}}};
    const std::vector<uint8_t> p = bridge::call_payload(call);
    ASSERT_EQ(p.size(), bridge::kCallSize + 15);
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + bridge::kCallSize, p.end()),
              (std::vector<uint8_t>{0x10, 0x00, 0x34, 0x12, 0x02, 0x00, 0xAA, 0xBB,  //
                                    0xFF, 0xFF, 0x01, 0x00, 0x01, 0x00, 0xCC}));
    const auto back = bridge::parse_call(p);
    ASSERT_TRUE(back);
    // The number of pieces is not sent; the parser finds it by walking from header to header until
    // the payload is used up.
    ASSERT_EQ(back->sent.size(), 2u);
    EXPECT_EQ(back->sent[0].bytes, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(back->sent[0].at.segment, 0x1234);
    EXPECT_EQ(back->sent[1].bytes, (std::vector<uint8_t>{0xCC}));
    EXPECT_EQ(back->sent[1].at.offset, 0xFFFF);
    // Broken: a piece that says more than it carries, one of no bytes, a
    // header cut short.
    std::vector<uint8_t> wrong = p;
    // The second piece starts at 8 and its length lies four bytes in, hence 12. It now claims two
    // bytes where only CCh is left.
    wrong[bridge::kCallSize + 12] = 2;
    EXPECT_FALSE(bridge::parse_call(wrong));
    wrong = p;
    // The same field of the first piece, changed from 2 to 0.
    wrong[bridge::kCallSize + 4] = 0;
    EXPECT_FALSE(bridge::parse_call(wrong));
    // This cut leaves three of the first header's six bytes; the next, at 8 + 3 = 11, leaves three
    // of the second's. A whole first piece does not make up for a broken one after it.
    EXPECT_FALSE(bridge::parse_call(std::span(p).first(bridge::kCallSize + 3)));
    EXPECT_FALSE(bridge::parse_call(std::span(p).first(bridge::kCallSize + 11)));
}

// A call's last changes ride in its ANSWER after the WRITE count, as the
// pieces a CALL sends along: offset, segment, length, the bytes.
TEST(LinkFrame, AnswerCarryingTheCallsLastChanges) {
    // Segments and offsets differ between the pieces, and so do their lengths, so a mixed-up field
    // or piece shows in the bytes.
    const std::vector<bridge::SentMemory> changes{{{0x0200, 0x1234}, {0xAA, 0xBB}},
                                                  {{0x0010, 0x9000}, {0xCC}}};
    // The length 39 is 24 for the fixed answer, 8 for the first piece and 7 for the second. The
    // WRITE count stays 1: the pieces carried here are not counted in it.
    const std::vector<uint8_t> expected{
        0xA5, 0x84, 39,   0,                                   // sync, ANSWER, length
        0x00, 0x07,                                            // done, call 7
        0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ax bx cx dx si
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // di bp ds es
        0x02, 0x02,                                            // flags
        0x01, 0x00,                                            // one WRITE before it
        0x00, 0x02, 0x34, 0x12, 0x02, 0x00, 0xAA, 0xBB,        // 1234:0200, 2 bytes
        0x10, 0x00, 0x00, 0x90, 0x01, 0x00, 0xCC,              // 9000:0010, 1 byte
        0x74, 0x72};                                           // check
    const std::vector<uint8_t> p = bridge::answer_payload(
        bridge::AnswerStatus::Done, 7, {0x2000, 0, 0, 0, 0, 0, 0, 0, 0, 0x0202}, 1, changes);
    EXPECT_EQ(bridge::encode_frame(FrameType::Answer, p), expected);

    const auto back = bridge::parse_answer(p);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, bridge::AnswerStatus::Done);
    EXPECT_EQ(back->sequence, 7);
    EXPECT_EQ(back->regs.ax, 0x2000);
    EXPECT_EQ(back->writes, 1);
    ASSERT_EQ(back->changes.size(), 2u);
    EXPECT_EQ(back->changes[0].at.segment, 0x1234);
    EXPECT_EQ(back->changes[1].bytes, (std::vector<uint8_t>{0xCC}));
    // The 24 fixed bytes alone are a valid answer, since carrying changes is optional.
    EXPECT_TRUE(bridge::parse_answer(std::span(p).first(bridge::kAnswerSize))) << "none carried";
    // Broken: cut within a piece or before its end, a piece of no bytes,
    // shorter than an answer.
    EXPECT_FALSE(bridge::parse_answer(std::span(p).first(p.size() - 1)));
    // Three bytes past the fixed part are half a piece header, too little to hold its length
    // field.
    EXPECT_FALSE(bridge::parse_answer(std::span(p).first(bridge::kAnswerSize + 3)));
    std::vector<uint8_t> empty = p;
    // The first piece's length, two words into its header, goes from 2 to 0.
    empty[bridge::kAnswerSize + 4] = 0;
    EXPECT_FALSE(bridge::parse_answer(empty));
    EXPECT_FALSE(bridge::parse_answer(std::span(p).first(bridge::kAnswerSize - 1)));
}

TEST(LinkFrame, CallsOfWrongSizeOrKindAreRefused) {
    // With no memory sent along, the payload is just the fixed part of a call. It is accepted
    // first, so the refusals below come from the single change each one makes.
    std::vector<uint8_t> p = bridge::call_payload({bridge::CallKind::Int2f, {}, {}});
    EXPECT_TRUE(bridge::parse_call(p));
    EXPECT_FALSE(bridge::parse_call(std::span(p).first(p.size() - 1)));
    // The first payload byte is the kind, 21h for INT 21h in the frame above. 13h has the right
    // size around it but is not a kind the parser takes.
    p[0] = 0x13;
    EXPECT_FALSE(bridge::parse_call(p));
}

}  // namespace
