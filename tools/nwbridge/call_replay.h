// The frames the host sent for the last call, kept so that a call DOS sends
// again because a frame of its answer was lost is answered again with the
// very same frames instead of being run twice (a finish or an attach must
// not change a server twice). A call older than the last one is not run.
#ifndef NW_TOOLS_NWBRIDGE_CALL_REPLAY_H
#define NW_TOOLS_NWBRIDGE_CALL_REPLAY_H

#include <utility>
#include <vector>

#include "tools/nwbridge/frame_link.h"

namespace bridge {

class ReplayLink : public ForwardingLink {
public:
    explicit ReplayLink(FrameLink& inner) : ForwardingLink(inner) {}

    enum class CallAge {
        New,       // to be run: what is sent from now on is kept for it
        Repeated,  // the last call again: its frames have been sent again
        Old,       // a call before the last one (its sequence is behind): not run
    };
    // The CALL payload that arrived.
    CallAge age(std::span<const uint8_t> call_payload);
    // A new session (a HELLO): no call is the last one any more.
    void forget_calls();
    unsigned replays() const { return replays_; }

    // While held, frames sent are kept back; release_held() then gives them.
    void hold() { holding_ = true; }
    std::vector<std::pair<FrameType, std::vector<uint8_t>>> release_held();

    bool send(FrameType type, std::span<const uint8_t> payload) override;

private:
    std::vector<uint8_t> last_call_;
    std::vector<std::pair<FrameType, std::vector<uint8_t>>> sent_;
    std::vector<std::pair<FrameType, std::vector<uint8_t>>> held_;
    bool holding_ = false;
    unsigned replays_ = 0;
};

}  // namespace bridge

#endif
