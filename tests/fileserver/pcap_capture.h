// A pcap file of NCP requests and replies exchanged with one file server,
// framed by the workstation's own frame builder and trace writer: Ethernet II
// (type 0x8137), the 30-byte IPX header, the NCP header.
#ifndef NW_TESTS_FILESERVER_PCAP_CAPTURE_H
#define NW_TESTS_FILESERVER_PCAP_CAPTURE_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <utility>

#include "fileserver/file_server.h"
#include "tests/support/fileserver_fixture.h"
#include "workstation/ncp_frame.h"
#include "workstation/ncp_trace.h"

namespace nwtest {

class PcapCapture {
public:
    explicit PcapCapture(const std::filesystem::path& file) : trace_(file) {}

    // Sends the request to `server` and records it and its reply.
    fileserver::Reply exchange(fileserver::FileServer& server, uint16_t conn, uint8_t function,
                               const Bytes& request) {
        ws::NcpPacket packet{kStation, kServer, sequence_[conn]++, conn, kTask};
        fileserver::Reply reply = server.handle(conn, function, request);
        trace_.write(ws::ncp_request_frame(packet, function, request));
        std::swap(packet.from, packet.to);
        trace_.write(ws::ncp_reply_frame(packet, reply.completion, 0, reply.data));
        return reply;
    }

private:
    static constexpr uint8_t kTask = 1;
    static constexpr uint32_t kNetwork = 0x10;
    static constexpr ws::IpxAddress kStation{kNetwork, {0x02, 0, 0, 0, 0, 0x05}, 0x4003};
    static constexpr ws::IpxAddress kServer{kNetwork, {0, 0, 0, 0, 0, 0x01}, ws::kNcpSocket};

    ws::NcpTrace trace_;
    std::map<uint16_t, uint8_t> sequence_;
};

}  // namespace nwtest

#endif
