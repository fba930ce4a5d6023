/*
 * One recvmmsg call fills a fixed set of buffers and the accessors read them in place, so a span
 * or sender pointer describes its datagram only until the next take.
 */
#include "tools/nwbridge/datagram_batch.h"

namespace bridge {

DatagramBatch::DatagramBatch() : buffers_(kBatch) {}

std::size_t DatagramBatch::take(int fd) {
    // The kernel writes lengths and flags into these headers, so each take builds them anew with
    // the full room for a sender's address.
    for (std::size_t i = 0; i < kBatch; ++i) {
        parts_[i] = iovec{buffers_[i].data(), buffers_[i].size()};
        messages_[i] = mmsghdr{};
        messages_[i].msg_hdr.msg_name = &senders_[i];
        messages_[i].msg_hdr.msg_namelen = sizeof senders_[i];
        messages_[i].msg_hdr.msg_iov = &parts_[i];
        messages_[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::recvmmsg(fd, messages_.data(), kBatch, MSG_DONTWAIT, nullptr);
    // An error counts as none, just like an empty socket.
    count_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    return count_;
}

std::span<const uint8_t> DatagramBatch::datagram(std::size_t i) const {
    return std::span<const uint8_t>(buffers_[i].data(), messages_[i].msg_len);
}

const sockaddr_in* DatagramBatch::sender(std::size_t i) const {
    const msghdr& m = messages_[i].msg_hdr;
    const sockaddr_in& from = senders_[i];
    if ((m.msg_flags & MSG_TRUNC) != 0 || m.msg_namelen != sizeof from ||
        from.sin_family != AF_INET)
        return nullptr;
    return &from;
}

}  // namespace bridge
