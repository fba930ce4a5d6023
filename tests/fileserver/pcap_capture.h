// A pcap file of NCP requests and replies framed as on an IPX network:
// Ethernet II (type 0x8137), the 30-byte IPX header, the NCP header.
#ifndef NW_TESTS_FILESERVER_PCAP_CAPTURE_H
#define NW_TESTS_FILESERVER_PCAP_CAPTURE_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>

#include "fileserver/file_server.h"
#include "tests/fileserver/fileserver_fixture.h"

namespace fstest {

class PcapCapture {
public:
    explicit PcapCapture(const std::filesystem::path& file) : out_(file, std::ios::binary) {
        put32(0xA1B2C3D4);
        put16(2);
        put16(4);
        put32(0);
        put32(0);
        put32(65535);
        put32(1);  // Ethernet
    }

    // Sends the request to `server` and records it and its reply.
    fs::Reply exchange(fs::FileServer& server, uint16_t conn, uint8_t function, const Bytes& request) {
        uint8_t seq = sequence_[conn]++;
        fs::Reply reply = server.handle(conn, function, request);
        Bytes head = {0x22, 0x22, seq, uint8_t(conn), TASK, uint8_t(conn >> 8), function};
        frame(true, cat({head, request}));
        Bytes reply_head = {0x33, 0x33, seq, uint8_t(conn), TASK, uint8_t(conn >> 8), reply.completion, 0};
        frame(false, cat({reply_head, reply.data}));
        return reply;
    }

private:
    static constexpr uint8_t TASK = 1;

    void frame(bool to_server, const Bytes& ncp) {
        const Bytes station = {0x02, 0x00, 0x00, 0x00, 0x00, 0x05}, server = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
        const Bytes net = {0x00, 0x00, 0x00, 0x10};
        const Bytes server_socket = {0x04, 0x51}, station_socket = {0x40, 0x03};
        const Bytes& dst = to_server ? server : station;
        const Bytes& src = to_server ? station : server;
        Bytes ipx = cat({{0xFF, 0xFF}, be16(uint16_t(30 + ncp.size())), {0, 17},
                         net, dst, to_server ? server_socket : station_socket,
                         net, src, to_server ? station_socket : server_socket});
        Bytes packet = cat({dst, src, {0x81, 0x37}, ipx, ncp});
        put32(++seconds_);
        put32(0);
        put32(uint32_t(packet.size()));
        put32(uint32_t(packet.size()));
        out_.write(reinterpret_cast<const char*>(packet.data()), std::streamsize(packet.size()));
        out_.flush();
    }
    void put16(uint16_t v) { out_.write(reinterpret_cast<const char*>(le16(v).data()), 2); }
    void put32(uint32_t v) { out_.write(reinterpret_cast<const char*>(le32(v).data()), 4); }

    std::ofstream out_;
    std::map<uint16_t, uint8_t> sequence_;
    uint32_t seconds_ = 1700000000;
};

}  // namespace fstest

#endif
