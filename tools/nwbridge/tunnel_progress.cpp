/*
 * Sums calls and link bytes over the stations being served and those ended. One mutex covers both,
 * so a station leaving the live list for the finished totals is counted once in any report.
 */
#include "tools/nwbridge/tunnel_progress.h"

namespace bridge {

void TunnelProgress::add(const TunnelStation& station) {
    std::lock_guard lock(mutex_);
    live_.push_back(&station);
}

void TunnelProgress::finish(const TunnelStation& station) {
    std::lock_guard lock(mutex_);
    std::erase(live_, &station);
    finished_calls_ += station.report.result.calls;
    finished_bytes_ += station.report.bytes_in + station.report.bytes_out;
}

void TunnelProgress::report(const std::function<void(unsigned calls, uint64_t bytes)>& report) {
    std::lock_guard lock(mutex_);
    unsigned calls = finished_calls_;
    uint64_t bytes = finished_bytes_;
    for (const TunnelStation* s : live_) {
        calls += s->calls;
        bytes += s->link->bytes_in() + s->link->bytes_out();
    }
    // The callback runs with the mutex held, so it must not call back into this object.
    report(calls, bytes);
}

}  // namespace bridge
