// The program's memory as the workstation sees it: segment:offset addresses.
// The workstation reads and writes program memory only through this, so that
// the same workstation can serve a program in an emulated CPU.
#ifndef NW_WORKSTATION_MEMORY_H
#define NW_WORKSTATION_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <map>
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
    // A far address by which the program reaches the `length` bytes of host
    // memory at p that the workstation owns (the shell's tables).
    virtual port::FarPtr address_of(const void* p, std::size_t length) = 0;

    bool read(port::FarPtr address, void* out, std::size_t length);
    // A memory whose bytes are far away may store without fetching them first.
    virtual bool write(port::FarPtr address, const void* in, std::size_t length);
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
    port::FarPtr address_of(const void* p, std::size_t length) override;

private:
    std::map<uintptr_t, uint16_t> by_base_;  // window base -> segment
    std::vector<uintptr_t> bases_;           // segment - 1 -> window base
};

}  // namespace ws

#endif
