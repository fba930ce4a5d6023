// The IPX tunnel's progress report: every station's calls and link bytes,
// those served now and those ended, summed from the stations' threads.
#ifndef NW_TOOLS_NWBRIDGE_TUNNEL_PROGRESS_H
#define NW_TOOLS_NWBRIDGE_TUNNEL_PROGRESS_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "tools/nwbridge/tunnel_station.h"

namespace bridge {

class TunnelProgress {
public:
    // A station begun: counted from now on.
    void add(const TunnelStation& station);
    // A station ended, with its report's figures: its share stays counted.
    void finish(const TunnelStation& station);
    // Every station's calls and bytes so far, to `report`.
    void report(const std::function<void(unsigned calls, uint64_t bytes)>& report);

private:
    std::mutex mutex_;
    std::vector<const TunnelStation*> live_;
    unsigned finished_calls_ = 0;
    uint64_t finished_bytes_ = 0;
};

}  // namespace bridge

#endif
