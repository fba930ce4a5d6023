// The BIOS tick count, the doubleword at 0:046Ch, kept up with wall time:
// 18.2 ticks a second (the timer's 1193182 Hz over 65536) from the count it
// held when the clock started. Programs bound their waits by it. The
// midnight flag at 0:0470h is not kept, and no INT 08h or 1Ch is raised.
#ifndef NW_TOOLS_DOSRUN_BIOS_CLOCK_H
#define NW_TOOLS_DOSRUN_BIOS_CLOCK_H

#include <chrono>
#include <cstdint>

#include "workstation/memory.h"

namespace dosrun {

inline constexpr uint32_t kTickCountAddress = 0x046C;  // linear

class BiosClock {
public:
    explicit BiosClock(ws::ConventionalMemory& memory);
    // Writes the count as it is now.
    void refresh();

private:
    ws::ConventionalMemory& memory_;
    std::chrono::steady_clock::time_point start_;
    uint32_t start_ticks_;
};

}  // namespace dosrun

#endif
