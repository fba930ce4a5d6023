// One end of the serial link as a stream socket: whole frames out, whole
// checked frames in, and a time limit on every wait.
#ifndef NW_TOOLS_NWBRIDGE_LINK_CHANNEL_H
#define NW_TOOLS_NWBRIDGE_LINK_CHANNEL_H

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/nwbridge/frame_link.h"

namespace bridge {

class LinkChannel : public FrameLink {
public:

    // Takes the socket and closes it when done. Once a frame has begun, each
    // further byte must arrive within byte_timeout.
    explicit LinkChannel(int fd, std::chrono::milliseconds byte_timeout = std::chrono::seconds(2));
    ~LinkChannel() override;
    LinkChannel(const LinkChannel&) = delete;
    LinkChannel& operator=(const LinkChannel&) = delete;

    bool send(FrameType type, std::span<const uint8_t> payload) override;
    Received receive(std::chrono::milliseconds first_byte) override;
    // Also so that the rest of a broken frame is not read as a new one.
    void drain(std::chrono::milliseconds quiet) override;
    uint16_t max_data() const override { return kMaxData; }

    bool closed() const override { return closed_; }
    uint64_t bytes_in() const override { return bytes_in_; }
    uint64_t bytes_out() const override { return bytes_out_; }

private:
    // One byte, or -1 on timeout, -2 when the link is closed.
    int next_byte(std::chrono::milliseconds limit);
    // Fills `out`, each byte within byte_timeout: 0, or next_byte's -1 or -2.
    int next_bytes(std::span<uint8_t> out);
    // The rest of a frame whose sync byte has come.
    Received receive_after_sync();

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
