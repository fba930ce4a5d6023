// The datagrams waiting on a UDP socket, taken up to a batch at a time in
// one call, each with its sender.
#ifndef NW_TOOLS_NWBRIDGE_DATAGRAM_BATCH_H
#define NW_TOOLS_NWBRIDGE_DATAGRAM_BATCH_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

namespace bridge {

class DatagramBatch {
public:
    // Datagrams taken in one call.
    static constexpr std::size_t kBatch = 64;
    // Room for any IPX packet DOSBox sends; a datagram that does not fit is refused.
    static constexpr std::size_t kDatagramRoom = 2048;

    DatagramBatch();
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    // Takes what `fd` holds without waiting: how many (0 when none).
    std::size_t take(int fd);
    // The last take filled the batch: the socket may hold more.
    bool full() const { return count_ == kBatch; }

    // The ith datagram taken; its sender only when it came whole from an
    // IPv4 address.
    std::span<const uint8_t> datagram(std::size_t i) const;
    const sockaddr_in* sender(std::size_t i) const;

private:
    std::vector<std::array<uint8_t, kDatagramRoom>> buffers_;
    std::array<iovec, kBatch> parts_{};
    std::array<sockaddr_in, kBatch> senders_{};
    std::array<mmsghdr, kBatch> messages_{};
    std::size_t count_ = 0;
};

}  // namespace bridge

#endif
