// The DOS end of a station's link over nwbridge's IPX tunnel, as DOSBox's IPX
// driver and NWLINK's socket carry it: a UDP socket of its own on a loopback
// address, registered with the tunnel, each frame whole in one IPX packet to
// the link socket. It carries frames as they are given: FakeDos signs them
// over it as NWLINK does.
#ifndef NW_TESTS_BRIDGE_IPX_STATION_LINK_H
#define NW_TESTS_BRIDGE_IPX_STATION_LINK_H

#include <cstdint>

#include "tools/nwbridge/datagram_link.h"
#include "tools/nwbridge/frame_link.h"
#include "tools/nwbridge/ipx_packet.h"

namespace nwtest {

class IpxStationLink : public bridge::FrameLink {
public:
    // Registers with the tunnel on 127.0.0.1:`tunnel_port`; registered()
    // says whether its answer came.
    explicit IpxStationLink(uint16_t tunnel_port);
    ~IpxStationLink() override;
    IpxStationLink(const IpxStationLink&) = delete;
    IpxStationLink& operator=(const IpxStationLink&) = delete;

    bool registered() const { return registered_; }
    // The station's node: its address and port as the tunnel sees them.
    const bridge::IpxNode& node() const { return node_; }

    bool send(bridge::FrameType type, std::span<const uint8_t> payload) override;
    // The next frame for the link socket; packets to other sockets are skipped.
    Received receive(std::chrono::milliseconds first_byte) override;
    void drain(std::chrono::milliseconds) override {}
    uint16_t max_data() const override { return bridge::kDatagramMaxData; }
    bool lossy() const override { return true; }
    bool closed() const override { return false; }
    uint64_t bytes_in() const override { return bytes_in_; }
    uint64_t bytes_out() const override { return bytes_out_; }
    // Datagrams for the link socket received and sent.
    unsigned packets_in() const { return packets_in_; }
    unsigned packets_out() const { return packets_out_; }

private:
    int fd_ = -1;
    bridge::IpxNode node_{};
    bool registered_ = false;
    uint64_t bytes_in_ = 0, bytes_out_ = 0;
    unsigned packets_in_ = 0, packets_out_ = 0;
};

}  // namespace nwtest

#endif
