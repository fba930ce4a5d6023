/*
 * Each refresh recomputes the count from the saved start time and start value, not from what
 * memory holds, so rounding never builds up and a program's own change to the count is
 * overwritten.
 */
#include "tools/dosrun/bios_clock.h"

#include <cstring>

namespace dosrun {

namespace {

constexpr uint64_t kTimerHz = 1193182;
constexpr uint64_t kTimerCountsPerTick = 65536;

}  // namespace

BiosClock::BiosClock(ws::ConventionalMemory& memory)
    : memory_(memory), start_(std::chrono::steady_clock::now()) {
    std::memcpy(&start_ticks_, memory_.linear() + kTickCountAddress, 4);
}

void BiosClock::refresh() {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start_);
    // Multiplying first keeps the fraction: 1,000,000 microseconds give 18 whole ticks.
    const uint64_t ticks =
        static_cast<uint64_t>(elapsed.count()) * kTimerHz / (kTimerCountsPerTick * 1'000'000);
    const uint32_t count = start_ticks_ + static_cast<uint32_t>(ticks);
    uint8_t* at = memory_.linear() + kTickCountAddress;
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(count >> (8 * i));
}

}  // namespace dosrun
