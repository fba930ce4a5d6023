// The link of one station on the IPX network: each frame travels whole in
// the data of one IPX packet to or from the station's link socket; an
// ANSWER carries the call's last changes in its packet (answer_room()). The
// tunnel hands in the datagrams that arrive for the station; frames go out
// through the tunnel's socket.
#ifndef NW_TOOLS_NWBRIDGE_DATAGRAM_LINK_H
#define NW_TOOLS_NWBRIDGE_DATAGRAM_LINK_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "tools/nwbridge/frame_link.h"
#include "tools/nwbridge/ipx_packet.h"

namespace bridge {

// A frame's payload in one packet: the IPX data holds the whole frame, its
// signature too.
inline constexpr uint16_t kDatagramMaxData =
    kIpxPacketMax - kIpxHeaderSize - kFrameOverhead - kSignatureSize - 5;
static_assert(kDatagramMaxData == kMaxData, "a WRITE of the most data fills one IPX packet");
// The memory changes an ANSWER carries in the rest of its packet.
inline constexpr std::size_t kDatagramAnswerRoom =
    kIpxPacketMax - kIpxHeaderSize - kFrameOverhead - kSignatureSize - kAnswerSize;
static_assert(kDatagramAnswerRoom == 1352);

// Packets the link loses or repeats on purpose, to show that nothing is
// lost or applied twice: the nth (from 1; 0 for none) of the station's link
// packets in each direction.
struct PacketFaults {
    unsigned drop_to_dos = 0, repeat_to_dos = 0;
    unsigned drop_from_dos = 0, repeat_from_dos = 0;
};

class DatagramLink : public FrameLink {
public:
    // `send_datagram` sends one UDP datagram to the station; false when it cannot.
    DatagramLink(IpxNode station, std::function<bool(std::span<const uint8_t>)> send_datagram,
                 PacketFaults faults = {});

    // Datagrams that wait for the station's thread at most; NWLINK has a few
    // frames in flight at once. Beyond them a datagram is dropped, as the
    // network drops one, and NWLINK sends it again.
    static constexpr std::size_t kMaxQueued = 32;

    // From the tunnel's thread, never waiting: the data of an IPX packet for
    // the link socket; false when it was dropped (the queue is full).
    bool deliver(std::vector<uint8_t> data);
    // From the tunnel's thread: nothing more will come (the bridge stops).
    void close_input();

    bool send(FrameType type, std::span<const uint8_t> payload) override;
    Received receive(std::chrono::milliseconds first_byte) override;
    void drain(std::chrono::milliseconds quiet) override;
    uint16_t max_data() const override { return kDatagramMaxData; }
    bool lossy() const override { return true; }
    std::size_t answer_room() const override { return kDatagramAnswerRoom; }
    bool closed() const override;
    uint64_t bytes_in() const override;
    uint64_t bytes_out() const override;

private:
    IpxNode station_;
    std::function<bool(std::span<const uint8_t>)> send_datagram_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::vector<uint8_t>> queue_;
    bool input_closed_ = false;
    bool send_failed_ = false;
    uint64_t bytes_in_ = 0;
    uint64_t bytes_out_ = 0;
    PacketFaults faults_;
    unsigned packets_in_ = 0, packets_out_ = 0;
};

}  // namespace bridge

#endif
