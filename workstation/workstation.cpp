#include "workstation/workstation.h"

#include <cstring>

#include "workstation/console.h"
#include "workstation/register_bytes.h"
#include "workstation/requester_codes.h"
#include "world/station.h"

namespace ws {

Workstation::Workstation(nwworld::World world, Memory& memory, WorkstationOptions options)
    : world_(std::move(world)),
      memory_(memory),
      transport_(world_, options.trace, run_log_),
      trace_path_(options.trace),
      dos_(world_, memory_, transport_, failures_),
      shell_(world_, memory_, transport_, dos_),
      vlm_(world_, memory_, transport_, dos_) {
    transport_.on_kill = [this] {
        if (on_kill) on_kill();
    };
    if (!world_.dir.empty()) {
        keeper_ = std::make_unique<nwworld::WorldKeeper>(
            world_, options.station.empty() ? nwworld::this_station() : options.station, failures_);
        transport_.keep_with(keeper_.get());
    }
}

Workstation::~Workstation() { dos_.land_held_writes(); }

nwworld::World& Workstation::world() { return world_; }

port::FarPtr Workstation::vlm_entry() const { return vlm_.entry(); }

void Workstation::finish() {
    if (finished_) return;
    finished_ = true;
    dos_.land_held_writes();
    if (!transport_.close_trace())
        failures_.report("cannot write the whole trace " + trace_path_.string());
}

// The one way into the machine. In this order: the gathered writes land
// (unless the call is one of the copy loop's two, which may leave them
// held), the world's faults on the call apply, and the run stops when
// anything below failed, now or before. False: the call is not served
// (it was answered by a fault, or the run is over).
inline bool Workstation::gate(Call call, port::Registers& r) {
    if (stopped_ || transport_.switched_off()) return false;
    if (call != Call::Int21 || !dos_.keeps_writes_held(r)) dos_.land_held_writes();
    port::Registers asked{};
    bool answered = false;
    if (call == Call::Int21 && dos_.has_call_faults()) {
        asked = r;
        answered = dos_.answer_by_fault(r);
    }
    if (failed_below()) {
        if (answered) r = asked;
        stop();
        return false;
    }
    return !answered;
}

bool Workstation::failed_below() const { return failures_.failed(); }

// A failure below the gate was reported (on stderr, under the program's
// name): the run ends with status 1 and nothing more reaches a server.
void Workstation::stop() {
    stopped_ = true;
    if (on_exit) on_exit(1);
}

void Workstation::int21(port::Registers& r) {
    if (!gate(Call::Int21, r)) return;
    if (high(r.ax) == 0x4C) return dos_exit(r);
    // The registers as asked, kept as one block: they are needed again only
    // when the call fails below.
    unsigned char asked[sizeof r];
    std::memcpy(asked, &r, sizeof r);
    if (!shell_.int21(r)) dos_.int21(r);
    if (failed_below()) {  // what failed during the call is not answered
        std::memcpy(&r, asked, sizeof r);
        stop();
    }
}

void Workstation::dos_exit(port::Registers& r) {
    const int status = low(r.ax);
    dos_.close_all_handles();
    if (failed_below()) return stop();
    if (on_exit) on_exit(status);
}

void Workstation::int2f(port::Registers& r) {
    if (!gate(Call::Other, r)) return;
    vlm_.int2f(r);
}

void Workstation::int10(port::Registers& r) {
    if (!gate(Call::Other, r)) return;
    const uint8_t function = high(r.ax);
    if (function == 0x00 || function == 0x06) console::clear_screen();
}

void Workstation::int16(port::Registers& r) {
    if (!gate(Call::Other, r)) return;
    if (high(r.ax) != 0x00 && high(r.ax) != 0x10) return;  // read a key, plain or extended
    const std::optional<uint8_t> key = dos_.next_key();
    r.ax = key ? *key : 0;
    set_carry(r, !key);
}

void Workstation::far_call(port::FarPtr entry, port::Registers& r, uint16_t, uint16_t module,
                           uint16_t function) {
    if (!gate(Call::Other, r)) return;
    const port::Registers asked = r;
    const port::FarPtr vlm = vlm_.entry();
    if (VlmRequester::present(world_) && entry.segment == vlm.segment && entry.offset == vlm.offset)
        vlm_.call(r, module, function);
    else
        r.ax = kBadParameter;
    r.bp = asked.bp;
    r.flags = asked.flags;
    if (failed_below()) {
        r = asked;
        stop();
    }
}

}  // namespace ws
