// The program's memory as the workstation sees it: segment:offset addresses.
// The workstation reads and writes program memory only through this, so that
// the same workstation can serve a program in an emulated CPU.
#ifndef NW_WORKSTATION_MEMORY_H
#define NW_WORKSTATION_MEMORY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "port/port.h"

namespace ws {

class Memory {
public:
    virtual ~Memory() = default;
    // Host address of `length` contiguous bytes at segment:offset; nullptr when
    // the segment is not mapped.
    virtual uint8_t* resolve(port::FarPtr address, std::size_t length) = 0;
    // `length` zeroed bytes that the requester owns in the program's address
    // space (the shell's tables, the VLM entry), contiguous and reachable by
    // the program's far pointers for as long as the memory lives. The bytes are
    // resolve(address, length). Nothing when the memory has no room left.
    virtual std::optional<port::FarPtr> reserve(std::size_t length) = 0;

    // resolve(address, length) for a memory whose bytes live in this process;
    // nullptr for one far away, whose resolve would fetch the bytes first.
    virtual uint8_t* resolve_here(port::FarPtr address, std::size_t length) {
        return resolve(address, length);
    }

    bool read(port::FarPtr address, void* out, std::size_t length);
    // A memory whose bytes are far away may store without fetching them first.
    virtual bool write(port::FarPtr address, const void* in, std::size_t length);
    // Whether `length` bytes at address could be read or written, without
    // fetching them.
    virtual bool reachable(port::FarPtr address, std::size_t length);
    // The bytes of the NUL-terminated string at address, read one at a time;
    // nothing when no NUL ends it within `limit` bytes or it runs off the memory.
    std::optional<std::vector<uint8_t>> read_string(port::FarPtr address, std::size_t limit);
};

// Host memory seen through 64 KiB windows. A window is opened on first use at
// the paragraph that holds the address and serves every address in its first
// 32 KiB, so an object of up to 32 KiB never wraps its offset.
class HostMemory : public Memory {
public:
    uint8_t* resolve(port::FarPtr address, std::size_t length) override;
    std::optional<port::FarPtr> reserve(std::size_t length) override;
    // The far address by which the program reaches host memory at p.
    port::FarPtr address_of(const void* p) {
        // A program passes the same few buffers again and again.
        const auto a = reinterpret_cast<uintptr_t>(p);
        for (const Found& f : found_)
            if (a - f.base < f.span) return port::FarPtr{static_cast<uint16_t>(a - f.base), f.segment};
        return find_address(p);
    }

private:
    port::FarPtr find_address(const void* p);

    std::vector<std::unique_ptr<uint8_t[]>> reserved_;
    std::map<uintptr_t, uint16_t> by_base_;  // window base -> segment
    std::vector<uintptr_t> bases_;           // segment - 1 -> window base
    // The two windows address_of found last, each with how far from its base
    // the same answer holds (up to its reach or the next base; 0 for none).
    // A new window forgets them.
    struct Found {
        uintptr_t base = 0;
        uintptr_t span = 0;
        uint16_t segment = 0;
    };
    std::array<Found, 2> found_{};
};

// The first MiB of a real-mode PC and the 64 KiB past it that FFFF:xxxx
// reaches, as one block of host memory that an emulated CPU maps as its own:
// segment:offset is the byte at segment * 16 + offset. The requester's
// memory is handed out from a block of paragraphs that the program does not
// own, all in the block's one segment.
class ConventionalMemory : public Memory {
public:
    static constexpr std::size_t kSize = 0x110000;

    ConventionalMemory(uint16_t requester_segment, uint16_t requester_paragraphs);
    ~ConventionalMemory() override;
    ConventionalMemory(const ConventionalMemory&) = delete;
    ConventionalMemory& operator=(const ConventionalMemory&) = delete;

    uint8_t* resolve(port::FarPtr address, std::size_t length) override;
    std::optional<port::FarPtr> reserve(std::size_t length) override;

    // The whole block, kSize bytes, by linear address.
    uint8_t* linear() { return bytes_; }

private:
    uint8_t* bytes_;
    uint16_t requester_segment_;
    std::size_t requester_size_;
    std::size_t requester_used_ = 0;
};

}  // namespace ws

#endif
