/*
 * Counts a block's instructions by stepping over their lengths, and keeps small blocks' counts
 * beside a copy of their bytes.
 */
#include "tools/dosrun/block_counts.h"

#include <cstring>

#include "tools/dosrun/untranslatable.h"

namespace dosrun {

uint32_t instructions_in(std::span<const uint8_t> block) {
    uint32_t n = 0;
    std::size_t at = 0;
    while (at < block.size()) {
        const std::optional<std::size_t> length = instruction_length(block.subspan(at));
        // A zero length would loop forever; either failure drops the partial count.
        if (!length || *length == 0) return 0;
        at += *length;
        ++n;
    }
    return n;
}

uint32_t BlockCounts::count_anew(uint64_t address, uint32_t size) {
    // Subtracting after the address check avoids the wrap that address + size could have.
    if (size == 0 || address > memory_.size() || size > memory_.size() - address) return 0;
    const uint8_t* const bytes = memory_.data() + address;
    if (size > kKeptBytes) return instructions_in({bytes, size});
    Entry& e = entries_[slot(address)];
    e.count = static_cast<uint16_t>(instructions_in({bytes, size}));
    e.address = static_cast<uint32_t>(address);
    // Size 0 marks a failed count, as empty blocks returned above.
    e.size = static_cast<uint16_t>(e.count ? size : 0);
    std::memcpy(e.bytes.data(), bytes, size);
    return e.count;
}

}  // namespace dosrun
