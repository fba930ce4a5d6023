/*
 * Passes frames between the tunnel's thread, which queues arriving datagrams, and the station's
 * thread, which sleeps in receive until one is there. One mutex guards the queue, the flags and
 * the counters, and it is released while a datagram is sent or decoded. Once the input is closed,
 * what is already queued can still be received, whereas a failed send makes the link count as
 * closed at once.
 */
#include "tools/nwbridge/datagram_link.h"

namespace bridge {

DatagramLink::DatagramLink(IpxNode station,
                           std::function<bool(std::span<const uint8_t>)> send_datagram,
                           PacketFaults faults)
    : station_(station), send_datagram_(std::move(send_datagram)), faults_(faults) {}

bool DatagramLink::deliver(std::vector<uint8_t> data) {
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= kMaxQueued) return false;
        // The data comes here without its IPX header, whose 30 bytes are added so that both
        // directions count whole packets.
        bytes_in_ += data.size() + kIpxHeaderSize;
        ++packets_in_;
        // The count is raised before this test, so the first packet is number 1. A packet lost on
        // purpose still returns true, because false tells the tunnel that the queue was full.
        if (packets_in_ == faults_.drop_from_dos) return true;
        if (packets_in_ == faults_.repeat_from_dos) queue_.push_back(data);
        queue_.push_back(std::move(data));
    }
    arrived_.notify_one();
    return true;
}

void DatagramLink::close_input() {
    {
        std::lock_guard lock(mutex_);
        input_closed_ = true;
    }
    arrived_.notify_all();
}

bool DatagramLink::send(FrameType type, std::span<const uint8_t> payload) {
    if (closed()) return false;
    IpxHeader h;
    h.packet_type = 4;
    h.destination = IpxAddress{0, station_, kIpxLinkSocket};
    h.source = IpxAddress{0, kIpxBridgeNode, kIpxLinkSocket};
    const std::vector<uint8_t> datagram = encode_ipx(h, encode_frame(type, payload));
    unsigned n = 0;
    {
        std::lock_guard lock(mutex_);
        // The number is kept in n because the sending below runs without the lock.
        n = ++packets_out_;
    }
    // A frame too big for one packet is not sent and counts as a failed send, which ends the link
    // for good. A packet dropped on purpose counts as sent, as a real loss would go unnoticed.
    bool sent = datagram.size() <= kIpxPacketMax;
    if (sent && n != faults_.drop_to_dos) sent = send_datagram_(datagram);
    if (sent && n == faults_.repeat_to_dos) sent = send_datagram_(datagram);
    std::lock_guard lock(mutex_);
    if (!sent) {
        send_failed_ = true;
        return false;
    }
    bytes_out_ += datagram.size();
    return true;
}

FrameLink::Received DatagramLink::receive(std::chrono::milliseconds first_byte) {
    Received r;
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return !queue_.empty() || input_closed_; };
    if (first_byte.count() < 0)
        arrived_.wait(lock, ready);
    else if (!arrived_.wait_for(lock, first_byte, ready)) {
        r.status = Status::Timeout;
        r.detail = "no frame within the time limit";
        return r;
    }
    // The wait ended with nothing queued, so the input must be closed.
    if (queue_.empty()) {
        r.status = Status::Closed;
        r.detail = "the link was closed";
        return r;
    }
    const std::vector<uint8_t> data = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    return received_datagram(data);
}

void DatagramLink::drain(std::chrono::milliseconds quiet) {
    // Each datagram is a frame of its own: nothing of a broken one is left.
    (void)quiet;
}

bool DatagramLink::closed() const {
    std::lock_guard lock(mutex_);
    return send_failed_ || (input_closed_ && queue_.empty());
}

uint64_t DatagramLink::bytes_in() const {
    std::lock_guard lock(mutex_);
    return bytes_in_;
}

uint64_t DatagramLink::bytes_out() const {
    std::lock_guard lock(mutex_);
    return bytes_out_;
}

}  // namespace bridge
