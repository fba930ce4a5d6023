// One end of the serial link as a stream socket: whole frames out, whole
// checked frames in, and a time limit on every wait.
#ifndef NW_TOOLS_NWBRIDGE_LINK_CHANNEL_H
#define NW_TOOLS_NWBRIDGE_LINK_CHANNEL_H

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/nwbridge/link_frame.h"

namespace bridge {

class LinkChannel {
public:
    // Closed: the link ended between frames; one that ends within a frame is BadFrame.
    enum class Status { Ok, Closed, Timeout, BadFrame };
    struct Received {
        Status status = Status::Ok;
        Frame frame;
        std::string detail;  // what was wrong, for the message on the host
    };

    // Takes the socket and closes it when done. Once a frame has begun, each
    // further byte must arrive within byte_timeout.
    explicit LinkChannel(int fd, std::chrono::milliseconds byte_timeout = std::chrono::seconds(2));
    ~LinkChannel();
    LinkChannel(const LinkChannel&) = delete;
    LinkChannel& operator=(const LinkChannel&) = delete;

    // False when the link is gone.
    bool send(FrameType type, std::span<const uint8_t> payload);
    // Waits up to `first_byte` for a frame to begin; a negative limit waits for ever.
    Received receive(std::chrono::milliseconds first_byte);
    // Throws away whatever arrives until the link has been quiet for `quiet`,
    // so that the rest of a broken frame is not read as a new one.
    void drain(std::chrono::milliseconds quiet);

    bool closed() const { return closed_; }
    uint64_t bytes_in() const { return bytes_in_; }
    uint64_t bytes_out() const { return bytes_out_; }

private:
    // One byte, or -1 on timeout, -2 when the link is closed.
    int next_byte(std::chrono::milliseconds limit);

    int fd_;
    std::chrono::milliseconds byte_timeout_;
    std::vector<uint8_t> buffer_;
    std::size_t at_ = 0;
    bool closed_ = false;
    uint64_t bytes_in_ = 0;
    uint64_t bytes_out_ = 0;
};

}  // namespace bridge

#endif
