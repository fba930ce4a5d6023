// A link whose frames are signed (link_signing.h): what goes out is signed,
// and what comes in is taken only from the other end, signed with the
// session's key and later in sequence than the last frame taken. Anything
// else is dropped without effect and counted. A HELLO is always handed on,
// whether it proved the token or not (hello_proven()), so that the host can
// refuse it; a KEEPALIVE is taken here and goes no further.
#ifndef NW_TOOLS_NWBRIDGE_SIGNED_LINK_H
#define NW_TOOLS_NWBRIDGE_SIGNED_LINK_H

#include <chrono>
#include <cstdio>
#include <functional>

#include "tools/nwbridge/frame_link.h"
#include "tools/nwbridge/link_signing.h"

namespace bridge {

class SignedLink : public ForwardingLink {
public:
    // `host`: this is the host's end (it takes frames from DOS). `log`:
    // where the first dropped frame is said, with NWLOG; nullptr for nowhere.
    SignedLink(FrameLink& inner, const SipKey& token, bool host, std::FILE* log = nullptr);

    // From now on frames are signed and checked with `key`; the sequence
    // numbers start afresh, those coming in after `heard`.
    void begin_session(const SipKey& key, uint32_t heard = 0);
    bool in_session() const { return in_session_; }
    // Whether the last HELLO received was signed with the token's key.
    bool hello_proven() const { return hello_proven_; }
    // Frames dropped: not signed, signed with another key, repeated or late.
    unsigned dropped() const { return dropped_; }
    // For a frame that proved nothing although it was well formed (a HELLO
    // without the token, or an old CALL): counted with the others.
    void count_dropped();
    // When the last frame that passed the check came.
    std::chrono::steady_clock::time_point last_heard() const { return last_heard_; }
    // Called with each frame that passes the check, a KEEPALIVE among them.
    std::function<void()> on_heard;

    bool send(FrameType type, std::span<const uint8_t> payload) override;
    Received receive(std::chrono::milliseconds first_byte) override;

private:
    // The frame without its signature when it passes the check.
    bool take(Frame& frame);

    SipKey token_;
    SipKey session_{};
    bool host_;
    std::FILE* log_;
    bool in_session_ = false;
    bool hello_proven_ = false;
    uint32_t sent_ = 0, heard_ = 0;
    unsigned dropped_ = 0;
    std::chrono::steady_clock::time_point last_heard_{};
};

}  // namespace bridge

#endif
