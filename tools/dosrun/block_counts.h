// How many instructions a block of translated real-mode code holds, from
// its bytes. The emulated CPU counts a program's instructions a block at a
// time: the library reports each block it starts with its address and size
// in bytes, and this walks the block by instruction lengths. A block's count
// is remembered with a copy of its bytes, so code that changes is counted
// anew. A store into the block that is running cuts it short (the library
// runs the store again as a block of its own and goes on with fresh code
// after it): such a block still counts whole, so code that changes itself
// may count more instructions than ran, never fewer.
#ifndef NW_TOOLS_DOSRUN_BLOCK_COUNTS_H
#define NW_TOOLS_DOSRUN_BLOCK_COUNTS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace dosrun {

class BlockCounts {
public:
    // Counts blocks in `memory`, the emulated machine's, which outlives this.
    explicit BlockCounts(std::span<const uint8_t> memory) : memory_(memory) {}

    // The instructions in the block of `size` bytes at `address`; 0 when
    // they are not known (the bytes do not divide into whole instructions,
    // or lie outside the memory).
    uint32_t count(uint64_t address, uint32_t size) {
        // A block counted before, whose bytes are as they were then: its
        // entry was checked against the memory when it was filled.
        const Entry& e = entries_[slot(address)];
        if (e.address == address && e.size == size && size != 0 &&
            std::memcmp(e.bytes.data(), memory_.data() + address, size) == 0)
            return e.count;
        return count_anew(address, size);
    }

    // Blocks of at most this many bytes are remembered; longer ones are walked each time.
    static constexpr std::size_t kKeptBytes = 128;

private:
    struct Entry {
        uint32_t address = 0;
        uint16_t size = 0;  // 0: empty
        uint16_t count = 0;
        std::array<uint8_t, kKeptBytes> bytes{};
    };
    static constexpr std::size_t kEntries = 1024;
    static std::size_t slot(uint64_t address) { return (address ^ (address >> 10)) % kEntries; }
    uint32_t count_anew(uint64_t address, uint32_t size);

    std::span<const uint8_t> memory_;
    std::array<Entry, kEntries> entries_{};
};

// The instructions in `block`, walked by their lengths; 0 when it does not
// end on an instruction's end.
uint32_t instructions_in(std::span<const uint8_t> block);

}  // namespace dosrun

#endif
