// One end of a link between the resident requester and the host, as whole
// checked frames: the serial link's byte stream or the IPX network's
// datagrams.
#ifndef NW_TOOLS_NWBRIDGE_FRAME_LINK_H
#define NW_TOOLS_NWBRIDGE_FRAME_LINK_H

#include <chrono>
#include <optional>
#include <utility>
#include <cstdint>
#include <span>
#include <string>

#include "tools/nwbridge/link_frame.h"

namespace bridge {

class FrameLink {
public:
    // Closed: the link ended between frames; one that ends within a frame is BadFrame.
    enum class Status { Ok, Closed, Timeout, BadFrame };
    struct Received {
        Status status = Status::Ok;
        Frame frame;
        std::string detail;  // what was wrong, for the message on the host
    };

    virtual ~FrameLink() = default;
    // False when the link is gone.
    virtual bool send(FrameType type, std::span<const uint8_t> payload) = 0;
    // Waits up to `first_byte` for a frame to begin; a negative limit waits for ever.
    virtual Received receive(std::chrono::milliseconds first_byte) = 0;
    // Throws away whatever arrives until the link has been quiet for `quiet`.
    virtual void drain(std::chrono::milliseconds quiet) = 0;
    // Bytes of memory one READ may ask for and one WRITE may carry.
    virtual uint16_t max_data() const = 0;
    // Frames may be lost, repeated or reordered on the way (a packet network).
    virtual bool lossy() const { return false; }
    // Bytes of memory changes (with kPieceHead of each piece's own) that an
    // ANSWER carries along, so that a call's last changes cost no packet of
    // their own: on a packet network what one packet holds beside the
    // answer; 0 on a byte stream, which gains nothing by it.
    virtual std::size_t answer_room() const { return 0; }

    virtual bool closed() const = 0;
    virtual uint64_t bytes_in() const = 0;
    virtual uint64_t bytes_out() const = 0;
};

// One datagram taken as one whole frame: the frame, or BadFrame and why not.
inline FrameLink::Received received_datagram(std::span<const uint8_t> datagram) {
    FrameLink::Received r;
    const char* error = "";
    std::optional<Frame> frame = decode_frame(datagram, error);
    if (!frame) {
        r.status = FrameLink::Status::BadFrame;
        r.detail = error;
        return r;
    }
    r.frame = std::move(*frame);
    return r;
}

// A link that hands every frame to another: the base of links that change
// what one way carries and pass the rest on as it is.
class ForwardingLink : public FrameLink {
public:
    explicit ForwardingLink(FrameLink& inner) : inner_(inner) {}

    bool send(FrameType type, std::span<const uint8_t> payload) override {
        return inner_.send(type, payload);
    }
    Received receive(std::chrono::milliseconds first_byte) override {
        return inner_.receive(first_byte);
    }
    void drain(std::chrono::milliseconds quiet) override { inner_.drain(quiet); }
    uint16_t max_data() const override { return inner_.max_data(); }
    bool lossy() const override { return inner_.lossy(); }
    std::size_t answer_room() const override { return inner_.answer_room(); }
    bool closed() const override { return inner_.closed(); }
    uint64_t bytes_in() const override { return inner_.bytes_in(); }
    uint64_t bytes_out() const override { return inner_.bytes_out(); }

protected:
    FrameLink& inner_;
};

}  // namespace bridge

#endif
