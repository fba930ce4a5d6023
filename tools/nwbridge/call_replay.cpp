#include "tools/nwbridge/call_replay.h"

#include <algorithm>
#include <thread>

namespace bridge {

bool ReplayLink::replayed(std::span<const uint8_t> call_payload) {
    if (!last_call_.empty() && std::ranges::equal(call_payload, last_call_)) {
        ++replays_;
        for (const auto& [type, payload] : sent_) {
            if (!inner_.send(type, payload)) break;
            // A packet network lost a frame of this answer already: the
            // second time goes at the pace the receiving side takes them.
            if (inner_.lossy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    last_call_.assign(call_payload.begin(), call_payload.end());
    sent_.clear();
    return false;
}

bool ReplayLink::send(FrameType type, std::span<const uint8_t> payload) {
    // What the answer is made of; a READ's DATA came already.
    if (!last_call_.empty() && type != FrameType::Read)
        sent_.emplace_back(type, std::vector<uint8_t>(payload.begin(), payload.end()));
    return inner_.send(type, payload);
}

}  // namespace bridge
