/*
 * Wraps another frame link, adding a signature to what is sent and dropping what arrives without a
 * good one. A HELLO is signed with the token's key; other frames use the session key, so
 * begin_session has to come before them. receive loops over the inner link, take judges each
 * frame, and the sequence counters rule out repeats.
 */
#include "tools/nwbridge/signed_link.h"

#include "workstation/refusal_log.h"

namespace bridge {

SignedLink::SignedLink(FrameLink& inner, const SipKey& token, bool host, std::FILE* log)
    : ForwardingLink(inner), token_(token), host_(host), log_(log) {}

void SignedLink::begin_session(const SipKey& key, uint32_t heard) {
    session_ = key;
    in_session_ = true;
    sent_ = 0;
    heard_ = heard;
}

void SignedLink::count_dropped() {
    if (dropped_++ == 0 && log_ && ws::nwlog_wanted()) {
        std::fprintf(log_,
                     "nwbridge: dropped a frame that failed the link's check (not signed for "
                     "this session, repeated or late); later ones are only counted\n");
        std::fflush(log_);
    }
}

bool SignedLink::send(FrameType type, std::span<const uint8_t> payload) {
    if (type == FrameType::Hello) return inner_.send(type, sign_payload(token_, type, payload, 0));
    // Counted up before use, so the first frame carries 1, which passes a test against a starting
    // 0.
    return inner_.send(type, sign_payload(session_, type, payload, ++sent_));
}

bool SignedLink::take(Frame& frame) {
    // Only frames of the other end: one of this end's own sent back is nothing.
    if (from_host(frame.type) == host_ || frame.payload.size() < kSignatureSize) return false;
    if (frame.type == FrameType::Hello) {
        hello_proven_ = hello_proves_token(token_, frame.payload);
    } else {
        if (!in_session_) return false;
        const std::optional<uint32_t> seq = check_signature(session_, frame.type, frame.payload);
        // With heard_ at 5, a frame numbered 5 or less is dropped and 8 is taken; gaps are
        // allowed.
        if (!seq || *seq <= heard_) return false;
        // Moved on only after the signature held, so a forged number cannot shut out real frames.
        heard_ = *seq;
    }
    frame.payload.resize(frame.payload.size() - kSignatureSize);
    if (frame.type != FrameType::Hello || hello_proven_) {
        last_heard_ = std::chrono::steady_clock::now();
        if (on_heard) on_heard();
    }
    return true;
}

FrameLink::Received SignedLink::receive(std::chrono::milliseconds first_byte) {
    const auto deadline = std::chrono::steady_clock::now() + first_byte;
    for (;;) {
        auto left = first_byte;
        // A negative wait goes to the inner link as it is; otherwise dropped frames and keepalives
        // use up the same deadline.
        if (first_byte.count() >= 0)
            left = std::max(std::chrono::milliseconds(0),
                            std::chrono::duration_cast<std::chrono::milliseconds>(
                                deadline - std::chrono::steady_clock::now()));
        Received r = inner_.receive(left);
        if (r.status != Status::Ok) return r;
        if (!take(r.frame)) {
            count_dropped();
            continue;
        }
        if (r.frame.type == FrameType::Keepalive) continue;
        return r;
    }
}

}  // namespace bridge
