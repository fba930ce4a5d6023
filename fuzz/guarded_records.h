// Records handed to the library inside one fixed arena, each between two
// guard zones that the address sanitizer watches and that are checked byte
// by byte afterwards: any write outside a record is caught. The arena stays
// at one address for the whole run, so the host's far-pointer segments do not
// grow with the number of inputs.
#ifndef NW_FUZZ_GUARDED_RECORDS_H
#define NW_FUZZ_GUARDED_RECORDS_H

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "port/port.h"

namespace nwfuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

class GuardedRecords {
public:
    static constexpr std::size_t kGuard = 32;
    static constexpr uint8_t kGuardByte = 0xA5;

    GuardedRecords() { reset(); }
    ~GuardedRecords() { ASAN_UNPOISON_MEMORY_REGION(arena_, sizeof arena_); }
    GuardedRecords(const GuardedRecords&) = delete;
    GuardedRecords& operator=(const GuardedRecords&) = delete;

    // A record of `size` bytes filled with `contents` (padded with zeros).
    uint8_t* add(std::size_t size, const std::vector<uint8_t>& contents = {}) {
        if (used_ + size + 2 * kGuard > sizeof arena_) fail("arena too small");
        uint8_t* guard = arena_ + used_;
        uint8_t* record = guard + kGuard;
        std::memset(guard, kGuardByte, kGuard);
        std::memset(record, 0, size);
        if (!contents.empty())
            std::memcpy(record, contents.data(), contents.size() < size ? contents.size() : size);
        std::memset(record + size, kGuardByte, kGuard);
        ASAN_POISON_MEMORY_REGION(guard, kGuard);
        ASAN_POISON_MEMORY_REGION(record + size, kGuard);
        records_.push_back(Record{record, size});
        used_ += (size + 2 * kGuard + 15) & ~std::size_t{15};
        return record;
    }
    port::FarPtr far(const uint8_t* record) const { return port::to_far(record); }

    // Every guard byte still holds its pattern.
    void check_guards() const {
        for (const Record& r : records_) {
            ASAN_UNPOISON_MEMORY_REGION(r.at - kGuard, kGuard);
            ASAN_UNPOISON_MEMORY_REGION(r.at + r.size, kGuard);
            for (std::size_t i = 0; i < kGuard; ++i)
                if (r.at[-1 - static_cast<std::ptrdiff_t>(i)] != kGuardByte ||
                    r.at[r.size + i] != kGuardByte)
                    fail("a write outside the caller's record");
            ASAN_POISON_MEMORY_REGION(r.at - kGuard, kGuard);
            ASAN_POISON_MEMORY_REGION(r.at + r.size, kGuard);
        }
    }

    void reset() {
        ASAN_UNPOISON_MEMORY_REGION(arena_, sizeof arena_);
        records_.clear();
        used_ = 0;
    }

private:
    struct Record {
        uint8_t* at;
        std::size_t size;
    };
    alignas(16) uint8_t arena_[16 * 1024];
    std::size_t used_ = 0;
    std::vector<Record> records_;
};

}  // namespace nwfuzz

#endif
