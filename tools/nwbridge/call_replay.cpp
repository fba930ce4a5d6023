#include "tools/nwbridge/call_replay.h"

#include <algorithm>
#include <thread>

namespace bridge {

ReplayLink::CallAge ReplayLink::age(std::span<const uint8_t> call_payload) {
    if (!last_call_.empty() && std::ranges::equal(call_payload, last_call_)) {
        ++replays_;
        for (const auto& [type, payload] : sent_) {
            if (!inner_.send(type, payload)) break;
            // A packet network lost a frame of this answer already: the
            // second time goes at the pace the receiving side takes them.
            if (inner_.lossy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return CallAge::Repeated;
    }
    // The resident numbers its calls one after another (mod 256) and sends
    // only the call in progress again: one up to 127 behind the last is old.
    if (!last_call_.empty() && call_payload.size() > 1) {
        const auto behind = static_cast<uint8_t>(last_call_[1] - call_payload[1]);
        if (behind != 0 && behind < 128) return CallAge::Old;
    }
    last_call_.assign(call_payload.begin(), call_payload.end());
    sent_.clear();
    return CallAge::New;
}

void ReplayLink::forget_calls() {
    last_call_.clear();
    sent_.clear();
}

std::vector<std::pair<FrameType, std::vector<uint8_t>>> ReplayLink::release_held() {
    holding_ = false;
    return std::exchange(held_, {});
}

bool ReplayLink::send(FrameType type, std::span<const uint8_t> payload) {
    if (holding_) {
        held_.emplace_back(type, std::vector<uint8_t>(payload.begin(), payload.end()));
        return true;
    }
    // What the answer is made of; a READ's DATA came already.
    if (!last_call_.empty() && type != FrameType::Read)
        sent_.emplace_back(type, std::vector<uint8_t>(payload.begin(), payload.end()));
    return inner_.send(type, payload);
}

}  // namespace bridge
