/*
 * Turns segment:offset addresses into host bytes in two ways beneath shared copy routines. The
 * base class reaches bytes only through resolve, which each memory supplies. One memory hands out
 * segment numbers as host pointers are asked for, the other computes a linear address in a single
 * mapped block.
 */
#include "workstation/memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ws {

bool Memory::read(port::FarPtr address, void* out, std::size_t length) {
    // Zero bytes succeed without resolving, so even an unmapped address passes.
    if (length == 0) return true;
    const uint8_t* p = resolve(address, length);
    if (!p) return false;
    std::memcpy(out, p, length);
    return true;
}

bool Memory::write(port::FarPtr address, const void* in, std::size_t length) {
    if (length == 0) return true;
    uint8_t* p = resolve(address, length);
    if (!p) return false;
    std::memcpy(p, in, length);
    return true;
}

bool Memory::reachable(port::FarPtr address, std::size_t length) {
    return length == 0 || resolve(address, length) != nullptr;
}

std::optional<std::vector<uint8_t>> Memory::read_string(port::FarPtr address, std::size_t limit) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0;; ++i) {
        const uint8_t* p = resolve(port::far_add(address, static_cast<uint16_t>(i)), 1);
        if (!p) return std::nullopt;
        if (*p == 0) return out;
        // Tested after the NUL, so a string of exactly `limit` bytes is still accepted: with limit
        // 3, "abc" and its NUL pass, while "abcd" fails at its fourth byte.
        if (i == limit) return std::nullopt;
        out.push_back(*p);
    }
}

namespace {
constexpr uintptr_t kReach = 0x8000;  // offsets a window hands out for new objects
}

uint8_t* HostMemory::resolve(port::FarPtr address, std::size_t) {
    // Segment 0 is never handed out, which keeps the null address unmapped; segment n lives in
    // bases_[n - 1].
    if (address.segment == 0 || address.segment > bases_.size()) return nullptr;
    return reinterpret_cast<uint8_t*>(bases_[address.segment - 1] + address.offset);
}

std::optional<port::FarPtr> HostMemory::reserve(std::size_t length) {
    if (length == 0 || length > kReach) return std::nullopt;
    reserved_.push_back(std::make_unique<uint8_t[]>(length));
    return address_of(reserved_.back().get());
}

port::FarPtr HostMemory::find_address(const void* p) {
    if (!p) return port::far_null();
    const auto a = reinterpret_cast<uintptr_t>(p);
    // The first base above the address; one step back is the nearest base at or below it.
    auto it = by_base_.upper_bound(a);
    if (it != by_base_.begin()) {
        const auto next = it;
        --it;
        if (a - it->first < kReach) {
            found_[1] = found_[0];
            found_[0].base = it->first;
            // The span stops at the next base, because addresses from there on belong to the
            // nearer window. With bases 0x10000 and 0x12000 the first one's span is 0x2000.
            found_[0].span =
                next == by_base_.end() ? kReach : std::min(kReach, next->first - it->first);
            found_[0].segment = it->second;
            return port::FarPtr{static_cast<uint16_t>(a - it->first), it->second};
        }
    }
    // The new base may fall inside a remembered span, whose quick answer would then differ from
    // the map's.
    found_ = {};
    if (bases_.size() >= 0xFFFE) {
        std::fprintf(stderr, "host memory: out of segments\n");
        std::abort();
    }
    // Rounded down to a paragraph: 0x1238 opens a window at 0x1230 and gets offset 8.
    const uintptr_t base = a & ~uintptr_t{0xF};
    bases_.push_back(base);
    const auto segment = static_cast<uint16_t>(bases_.size());
    by_base_[base] = segment;
    return port::FarPtr{static_cast<uint16_t>(a - base), segment};
}

namespace {

// Whole pages, as an emulated CPU maps them, that read as zero: the kernel
// hands each one out zeroed when it is first touched, so that a run pays
// for the few pages a program uses rather than for clearing the whole MiB.
uint8_t* zeroed_pages(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
}

}  // namespace

// The requester's block is capped at 64 KiB, as far as offsets in its one segment reach.
ConventionalMemory::ConventionalMemory(uint16_t requester_segment, uint16_t requester_paragraphs)
    : bytes_(zeroed_pages(kSize)),
      requester_segment_(requester_segment),
      requester_size_(std::min<std::size_t>(std::size_t{requester_paragraphs} * 16, 0x10000)) {}

ConventionalMemory::~ConventionalMemory() { munmap(bytes_, kSize); }

uint8_t* ConventionalMemory::resolve(port::FarPtr address, std::size_t length) {
    // The highest address, FFFF:FFFF, is 0x10FFEF and still inside the block, so only the length
    // can carry an access past the end.
    const std::size_t at = std::size_t{address.segment} * 16 + address.offset;
    if (at + length > kSize) return nullptr;
    return bytes_ + at;
}

std::optional<port::FarPtr> ConventionalMemory::reserve(std::size_t length) {
    // Rounded up to whole paragraphs, so each reservation starts on one: 20 bytes use up 32.
    const std::size_t paragraphs = (length + 15) / 16;
    if (length == 0 || requester_used_ + paragraphs * 16 > requester_size_) return std::nullopt;
    const port::FarPtr at{static_cast<uint16_t>(requester_used_), requester_segment_};
    requester_used_ += paragraphs * 16;
    std::memset(resolve(at, length), 0, length);
    return at;
}

}  // namespace ws
