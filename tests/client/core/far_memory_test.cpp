/*
 * Checks the client's far-pointer routines for moving, filling, copying, appending, measuring,
 * comparing and swapping bytes. The copying tests build the expected buffer with plain loops or
 * std::copy, run the routine on a twin of it and compare the two whole, guard bytes included. They
 * repeat this over odd and even addresses and small counts, where code that works in words has its
 * edge cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/nwclient.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fills the room around each destination, so that a byte written outside the range shows up in the
// comparison.
constexpr uint8_t kGuard = 0xEE;

// The step of 13 is odd, so 256 bytes in a row all differ and a shifted or repeated copy is
// noticed. With seed 10h the guard value EEh first appears at index 214, far beyond the 39 bytes
// used at most.
Bytes pattern(std::size_t n, uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 13);
    return b;
}

// Offsets within a segment keep their parity on the host, so odd offsets are
// odd addresses here.
TEST(FarMemory, MoveAndFillMatchByteByByteAtEveryAlignment) {
    for (std::size_t src_at = 0; src_at < 4; ++src_at) {
        for (std::size_t dest_at = 0; dest_at < 4; ++dest_at) {
            // 0 must change nothing, and the odd counts leave a single byte over after whole
            // words.
            for (uint16_t count : {0, 1, 2, 3, 4, 5, 8, 33}) {
                SCOPED_TRACE(testing::Message()
                             << "src +" << src_at << ", dest +" << dest_at << ", count " << count);
                // Three bytes more than needed follow in the source. They differ from the guard,
                // so copying too many changes the destination visibly.
                const Bytes src = pattern(src_at + count + 3, 0x10);
                Bytes dest(dest_at + count + 3, kGuard);
                Bytes expected = dest;
                for (uint16_t i = 0; i < count; ++i) expected[dest_at + i] = src[src_at + i];
                LMOVMEM(toFarPointer(&src[src_at]), toFarPointer(&dest[dest_at]), count);
                EXPECT_EQ(dest, expected);

                Bytes filled(dest_at + count + 3, kGuard);
                Bytes expected_fill = filled;
                for (uint16_t i = 0; i < count; ++i) expected_fill[dest_at + i] = 0x5A;
                // The fill value is a word of which 5Ah alone may be stored; 3Ch in the buffer
                // would mean that words were written whole.
                LSETMEM(toFarPointer(&filled[dest_at]), count, 0x3C5A);  // low byte only
                EXPECT_EQ(filled, expected_fill);
            }
        }
    }
}

TEST(FarMemory, StringCopyAndAppendMatchByteByByteAtEveryAlignment) {
    for (std::size_t src_at = 0; src_at < 2; ++src_at) {
        for (std::size_t dest_at = 0; dest_at < 2; ++dest_at) {
            for (std::size_t len : {0u, 1u, 2u, 3u, 6u, 7u}) {
                SCOPED_TRACE(testing::Message()
                             << "src +" << src_at << ", dest +" << dest_at << ", length " << len);
                // The source ends exactly with its NUL, so a read past it shows
                // under the sanitizers.
                Bytes src(src_at, 0x77);
                for (std::size_t i = 0; i < len; ++i) src.push_back(uint8_t('a' + i));
                src.push_back(0);

                // Of the 4 extra bytes one takes the NUL and three remain as guard.
                Bytes dest(dest_at + len + 4, kGuard);
                Bytes expected = dest;
                std::copy(src.begin() + src_at, src.end(), expected.begin() + dest_at);
                LSTRCPY(toFarPointer(&dest[dest_at]), toFarPointer(&src[src_at]));
                EXPECT_EQ(dest, expected);

                for (std::size_t head : {0u, 1u, 2u}) {
                    Bytes cat(dest_at + head + len + 4, kGuard);
                    for (std::size_t i = 0; i < head; ++i) cat[dest_at + i] = uint8_t('X' + i);
                    // This NUL ends the text already there, and the append has to overwrite it.
                    // With head 1 and length 2, "X" becomes "Xab" and its new NUL lands at index
                    // 3.
                    cat[dest_at + head] = 0;
                    Bytes expected_cat = cat;
                    std::copy(src.begin() + src_at, src.end(),
                              expected_cat.begin() + dest_at + head);
                    LSTRCAT(toFarPointer(&cat[dest_at]), toFarPointer(&src[src_at]));
                    EXPECT_EQ(cat, expected_cat) << "head " << head;
                }
            }
        }
    }
}

TEST(FarMemory, StringLength) {
    for (const char* s : {"", "A", "FS1", "PRINTQ_0"}) {
        const std::string str(s);
        EXPECT_EQ(LSTRLEN(toFarPointer(str.c_str())), str.size());
    }
}

// The result is the first differing byte of a minus that of b, not just a sign: FFh against 00h
// gives 255. Equal ranges and a count of 0 give 0.
TEST(FarMemory, CompareReturnsTheFirstDifference) {
    struct Case {
        Bytes a, b;
        uint16_t count;
        // Differences run from -255 to 255, which a signed byte could not hold.
        int16_t result;
    } cases[] = {
        {{0x41, 0x42}, {0x41, 0x43}, 2, -1},
        {{0x41, 0x42}, {0x41, 0x43}, 1, 0},
        {{0x41, 0x43}, {0x41, 0x42}, 2, 1},
        {{0xFF}, {0x00}, 1, 255},  // bytes are unsigned
        {{0x00}, {0xFF}, 1, -255},
        {{0x01, 0x00}, {0x02, 0xFF}, 2, -1},  // the first pair decides
        {{0x41}, {0x42}, 0, 0},
        {{0x10, 0x20, 0x30}, {0x10, 0x20, 0x30}, 3, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LMEMCMP(toFarPointer(c.a.data()), toFarPointer(c.b.data()), c.count), c.result)
            << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
    }
    // It stops at the first difference: the one-byte buffers end there.
    const Bytes a{0x01}, b{0x02};
    // The count of 100 goes far beyond both buffers, so the result must be settled by the first
    // pair: 1 - 2 = -1.
    EXPECT_EQ(LMEMCMP(toFarPointer(a.data()), toFarPointer(b.data()), 100), -1);
}

TEST(FarMemory, SwapsReverseTheBytes) {
    const uint8_t word_bytes[2] = {0x12, 0x34};
    uint16_t word;
    // Copying bytes in and out with memcpy checks the order in memory, so the expectation holds on
    // a host of either byte order.
    std::memcpy(&word, word_bytes, 2);
    const uint16_t swapped_word = NWWORDSWAP(word);
    uint8_t out2[2];
    std::memcpy(out2, &swapped_word, 2);
    EXPECT_EQ(Bytes(out2, out2 + 2), (Bytes{0x34, 0x12}));

    const uint8_t long_bytes[4] = {0x11, 0x22, 0x33, 0x44};
    uint32_t value;
    std::memcpy(&value, long_bytes, 4);
    const uint32_t swapped = NWLONGSWAP(value);
    uint8_t out4[4];
    std::memcpy(out4, &swapped, 4);
    EXPECT_EQ(Bytes(out4, out4 + 4), (Bytes{0x44, 0x33, 0x22, 0x11}));

    // Here plain values are compared: 00FFh becomes FF00h, and the set top bit of the long must
    // end up in its lowest byte without spreading.
    EXPECT_EQ(NWWORDSWAP(0x00FF), 0xFF00);
    EXPECT_EQ(NWLONGSWAP(0x80000001u), 0x01000080u);
}

}  // namespace
