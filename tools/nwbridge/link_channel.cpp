/*
 * Carries frames over a stream socket, where one read may bring half a frame or several. Incoming
 * bytes pass through one buffer: next_byte refills it from the socket, next_bytes collects fields
 * from it, and receive builds a frame from these and checks it. send writes an encoded frame
 * straight to the socket. Both directions share closed_, which is never cleared once set; a
 * timeout while receiving does not set it, so the caller may try again.
 */
#include "tools/nwbridge/link_channel.h"

#include <cerrno>
#include <cstdio>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bridge {

LinkChannel::LinkChannel(int fd, std::chrono::milliseconds byte_timeout)
    : fd_(fd), byte_timeout_(byte_timeout) {}

LinkChannel::~LinkChannel() {
    if (fd_ >= 0) ::close(fd_);
}

bool LinkChannel::send(FrameType type, std::span<const uint8_t> payload) {
    if (closed_) return false;
    const std::vector<uint8_t> frame = encode_frame(type, payload);
    std::size_t done = 0;
    while (done < frame.size()) {
        pollfd p{fd_, POLLOUT, 0};
        // The limit holds for each wait, not for the frame: at the default 2 seconds, 8 seconds
        // without room end the link, but each part the socket takes starts the wait anew.
        const int ready = ::poll(&p, 1, static_cast<int>(byte_timeout_.count()) * 4);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            closed_ = true;  // a peer that takes nothing for this long is gone
            return false;
        }
        // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE, which by default ends
        // the process.
        const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    bytes_out_ += frame.size();
    return true;
}

int LinkChannel::next_byte(std::chrono::milliseconds limit) {
    // Buffered bytes come before the closed_ test, so a failed send does not lose what had already
    // arrived.
    if (at_ < buffer_.size()) return buffer_[at_++];
    if (closed_) return -2;
    buffer_.resize(4096);
    at_ = 0;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, limit.count() < 0 ? -1 : static_cast<int>(limit.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) {
            // The buffer was grown to 4096 bytes for recv but nothing came; left so, the next call
            // would hand out stale bytes as data.
            buffer_.clear();
            return -1;
        }
        const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer_.resize(static_cast<std::size_t>(n));
        bytes_in_ += static_cast<uint64_t>(n);
        return buffer_[at_++];
    }
    buffer_.clear();
    closed_ = true;
    return -2;
}

namespace {

FrameLink::Received failed(FrameLink::Received r, FrameLink::Status status, std::string detail) {
    r.status = status;
    r.detail = std::move(detail);
    return r;
}

// A link that closes within a frame lost the rest of it: broken, not ended.
// But a DOS machine that ends may cut the keepalive it was sending off its
// timer tick: the link ended between calls all the same.
FrameLink::Received cut_short(FrameLink::Received r, int b, bool keepalive) {
    if (b == -1) return failed(std::move(r), FrameLink::Status::Timeout, "frame cut short");
    if (keepalive) return failed(std::move(r), FrameLink::Status::Closed, "the link was closed");
    return failed(std::move(r), FrameLink::Status::BadFrame, "the link closed within a frame");
}

}  // namespace

int LinkChannel::next_bytes(std::span<uint8_t> out) {
    for (uint8_t& byte : out) {
        const int b = next_byte(byte_timeout_);
        if (b < 0) return b;
        byte = static_cast<uint8_t>(b);
    }
    return 0;
}

LinkChannel::Received LinkChannel::receive(std::chrono::milliseconds first_byte) {
    // first_byte limits only this wait. A wrong byte is consumed alone; what follows it stays to
    // be read or drained.
    const int b = next_byte(first_byte);
    if (b == -1) return failed({}, Status::Timeout, "no frame within the time limit");
    if (b == -2) return failed({}, Status::Closed, "the link was closed");
    if (b != kSync) {
        char text[64];
        std::snprintf(text, sizeof text, "frame starts with %02Xh instead of %02Xh", b, kSync);
        return failed({}, Status::BadFrame, text);
    }
    return receive_after_sync();
}

LinkChannel::Received LinkChannel::receive_after_sync() {
    Received r;
    uint8_t head[3];
    // The type byte alone is no keepalive cut short yet.
    if (const int b = next_bytes(std::span(head).first(1)); b < 0)
        return cut_short(std::move(r), b, false);
    const bool keepalive = head[0] == static_cast<uint8_t>(FrameType::Keepalive);
    if (const int b = next_bytes(std::span(head).subspan(1)); b < 0)
        return cut_short(std::move(r), b, keepalive);
    const uint16_t length = static_cast<uint16_t>(head[1] | (head[2] << 8));
    // Refused before the payload is awaited, so a damaged length cannot demand up to 65535 bytes.
    // Bytes 6Fh 05h give 056Fh = 1391, the largest length accepted.
    if (length > kMaxPayload) {
        char text[64];
        std::snprintf(text, sizeof text, "frame length %u over the limit of %u", length,
                      kMaxPayload);
        return failed(std::move(r), Status::BadFrame, text);
    }
    r.frame.type = static_cast<FrameType>(head[0]);
    r.frame.payload.resize(length);
    uint8_t check[2];
    if (const int b = next_bytes(r.frame.payload); b < 0)
        return cut_short(std::move(r), b, keepalive);
    if (const int b = next_bytes(check); b < 0) return cut_short(std::move(r), b, keepalive);
    // The second call carries on from the first result, which equals one pass over head and
    // payload joined.
    uint16_t crc = crc16(head);
    crc = crc16(r.frame.payload, crc);
    if (crc != static_cast<uint16_t>(check[0] | (check[1] << 8)))
        return failed(std::move(r), Status::BadFrame, "frame check does not match");
    return r;
}

// Each byte starts the quiet time anew, and a closed link ends the loop too, since -2 is below 0.
void LinkChannel::drain(std::chrono::milliseconds quiet) {
    while (next_byte(quiet) >= 0) {
    }
}

}  // namespace bridge
