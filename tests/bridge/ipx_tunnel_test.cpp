// nwbridge as the tunnelling server of DOSBox's IPX network: the packets'
// bytes, registration, the link of each station served on its own, and what
// is passed on between stations.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "tests/support/test_world.h"
#include "tools/nwbridge/datagram_link.h"
#include "tools/nwbridge/ipx_tunnel.h"
#include "tools/nwbridge/link_signing.h"

namespace {

using namespace std::chrono_literals;
using bridge::FrameType;

constexpr const char* kToken = "A1B2C3D4E5F60718293A4B5C6D7E8F90";

TEST(IpxPacket, RegistrationAnswerBytes) {
    const bridge::IpxNode station{127, 0, 0, 1, 0x9C, 0x2A};
    const bridge::IpxNode server{127, 0, 0, 1, 0x89, 0x27};
    const std::vector<uint8_t> expected{
        0xFF, 0xFF, 0x00, 0x1E, 0x00, 0x00,                    // checksum, length, control, type
        0x00, 0x00, 0x00, 0x00, 127,  0,    0,    1,    0x9C,  // destination network, node
        0x2A, 0x00, 0x02,                                      // ... socket 2
        0x00, 0x00, 0x00, 0x01, 127,  0,    0,    1,    0x89,  // source network 1, node
        0x27, 0x00, 0x02};
    EXPECT_EQ(bridge::registration_answer(station, server), expected);

    // What DOSBox's IPXNET CONNECT sends, byte for byte.
    const std::vector<uint8_t> registration{0xFF, 0xFF, 0x00, 0x1E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0,    0,    0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0x00, 0x02};
    const auto h = bridge::parse_ipx(registration);
    ASSERT_TRUE(h);
    EXPECT_TRUE(bridge::is_registration(*h));
    EXPECT_FALSE(bridge::parse_ipx(std::span(registration).first(29)));
    std::vector<uint8_t> longer = registration;
    longer.push_back(0);
    EXPECT_FALSE(bridge::parse_ipx(longer)) << "length field does not match";
}

// A UDP socket bound to a free port of the loopback address, and its address.
int loopback_udp(sockaddr_in& a) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return fd;
}

// One DOSBox as the tunnel sees it: a UDP socket of its own on loopback.
struct FakeStation {
    explicit FakeStation(uint16_t server_port) {
        sockaddr_in a;
        fd = loopback_udp(a);
        node = bridge::node_of(a.sin_addr.s_addr, a.sin_port);
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(server_port);
    }
    ~FakeStation() { ::close(fd); }
    void send(const std::vector<uint8_t>& d) {
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    }
    void send_to(const bridge::IpxNode& to, uint16_t socket, std::span<const uint8_t> data) {
        bridge::IpxHeader h;
        h.destination = bridge::IpxAddress{0, to, socket};
        h.source = bridge::IpxAddress{0, node, socket};
        send(bridge::encode_ipx(h, data));
    }
    // Signed as NWLINK signs: a HELLO with the token's key, the rest with the session's.
    void send_frame(FrameType type, std::span<const uint8_t> payload) {
        const std::vector<uint8_t> p =
            type == FrameType::Hello ? bridge::sign_payload(token, type, payload, 0)
                                     : bridge::sign_payload(session, type, payload, ++sent);
        send_to(bridge::kIpxBridgeNode, bridge::kIpxLinkSocket, bridge::encode_frame(type, p));
    }
    // The next datagram within `limit`, or nothing.
    std::optional<std::vector<uint8_t>> next(std::chrono::milliseconds limit = 10s) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
        std::vector<uint8_t> d(2000);
        const ssize_t n = ::recv(fd, d.data(), d.size(), 0);
        if (n < 0) return std::nullopt;
        d.resize(static_cast<std::size_t>(n));
        return d;
    }
    // The next frame on the link socket, its signature checked and taken
    // off (a WELCOME's with the key its nonce gives).
    std::optional<bridge::Frame> next_frame(std::chrono::milliseconds limit = 10s) {
        for (;;) {
            const auto d = next(limit);
            if (!d) return std::nullopt;
            const auto h = bridge::parse_ipx(*d);
            if (!h || h->destination.socket != bridge::kIpxLinkSocket) continue;
            const char* error = "";
            std::optional<bridge::Frame> f =
                bridge::decode_frame(std::span(*d).subspan(bridge::kIpxHeaderSize), error);
            if (!f || f->payload.size() < 12) return std::nullopt;
            f->payload.resize(f->payload.size() - 12);
            if (f->type == FrameType::Welcome) {
                const auto w = bridge::parse_welcome(f->payload);
                if (w) session = bridge::session_key(token, nonce, w->nonce);
            }
            return f;
        }
    }
    void register_node() {
        send(std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x1E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0,    0x00, 0x02, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02});
        const auto answer = next();
        ASSERT_TRUE(answer);
        const auto h = bridge::parse_ipx(*answer);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->destination.node, node) << "the station learns its own node";
    }
    // HELLO until WELCOME; its status byte, or -1.
    int hello(const std::string& with = kToken, uint8_t station = 0) {
        token = bridge::token_key(with);
        nonce.fill(++hellos);
        sent = 0;
        send_frame(FrameType::Hello,
                   bridge::hello_payload({bridge::kProtocolVersion, {0, 0x9000}, 1024, station, nonce}));
        for (;;) {
            const auto f = next_frame(2s);
            if (!f) return -1;
            if (f->type != FrameType::Welcome) continue;
            // The requester area's WRITEs follow it.
            for (unsigned n = f->payload[4]; n > 0; --n)
                if (!next_frame()) return -1;
            return f->payload[2];
        }
    }
    std::optional<port::Registers> call_dc(uint8_t sequence) {
        port::Registers r{};
        r.ax = 0xDC00;
        send_frame(FrameType::Call,
                   bridge::call_payload({bridge::CallKind::Int21, r, {}, sequence}));
        for (;;) {
            const auto f = next_frame();
            if (!f) return std::nullopt;
            if (f->type == FrameType::Answer && f->payload[1] == sequence)
                return bridge::get_registers(std::span(f->payload).subspan(2));
        }
    }
    int fd = -1;
    bridge::IpxNode node{};
    sockaddr_in server{};
    bridge::SipKey token = bridge::token_key(kToken), session{};
    bridge::Nonce nonce{};
    uint8_t hellos = 0;
    uint32_t sent = 0;
};

class Tunnel {
public:
    Tunnel() {
        sockaddr_in a;
        fd_ = loopback_udp(a);
        port = ntohs(a.sin_port);
        log_ = ::open_memstream(&log_text_, &log_size_);
        bridge::TunnelOptions options;
        options.serve.token = kToken;
        options.serve.log = log_;
        options.serve.hello_timeout = 5s;
        options.register_timeout = 10s;
        options.stop = &stop_;
        thread_ = std::thread([this, options] {
            result = bridge::run_ipx_tunnel(fd_, options, [] {
                return nwtest::demo_like_world(ws::RequesterKind::Shell);
            });
        });
    }
    ~Tunnel() { stop(); }
    bridge::TunnelResult& stop() {
        if (thread_.joinable()) {
            stop_ = 1;
            thread_.join();
            ::close(fd_);
            std::fclose(log_);
            log_text = std::string(log_text_, log_size_);
            std::free(log_text_);
        }
        return result;
    }
    uint16_t port = 0;
    bridge::TunnelResult result;
    std::string log_text;

private:
    int fd_ = -1;
    volatile std::sig_atomic_t stop_ = 0;
    std::thread thread_;
    std::FILE* log_ = nullptr;
    char* log_text_ = nullptr;
    std::size_t log_size_ = 0;
};

TEST(IpxTunnel, ServesEachStationWithAWorkstationOfItsOwn) {
    Tunnel tunnel;
    FakeStation a(tunnel.port), b(tunnel.port);
    a.register_node();
    b.register_node();
    ASSERT_EQ(a.hello(), 0);
    ASSERT_EQ(b.hello(), 0);
    for (uint8_t seq = 1; seq <= 3; ++seq) {
        const auto ra = a.call_dc(seq);
        const auto rb = b.call_dc(seq);
        ASSERT_TRUE(ra && rb);
        EXPECT_EQ(ra->ax & 0xFF, 5);
        EXPECT_EQ(rb->ax & 0xFF, 5);
    }
    const bridge::TunnelResult& result = tunnel.stop();
    ASSERT_EQ(result.stations.size(), 2u);
    for (const bridge::StationReport& s : result.stations) {
        EXPECT_TRUE(s.result.ok);
        EXPECT_EQ(s.result.calls, 3u);
    }
}

TEST(IpxTunnel, OnlyRegisteredStationsAreHeardAndTheLinkSocketIsNeverPassedOn) {
    Tunnel tunnel;
    FakeStation a(tunnel.port), b(tunnel.port), stranger(tunnel.port);
    a.register_node();
    b.register_node();
    ASSERT_EQ(a.hello(), 0);

    // The stranger never registered: its hello gets nothing.
    stranger.send_frame(FrameType::Hello,
                        bridge::hello_payload({bridge::kProtocolVersion, {0, 0x9000}, 1024, 0, {}}));
    EXPECT_FALSE(stranger.next(300ms));

    // B forges a WRITE to A's link socket, by node and by broadcast: A never
    // sees it. Another socket is passed on, as the tunnel does.
    const std::vector<uint8_t> forged =
        bridge::encode_frame(FrameType::Write,
                             bridge::write_payload(1, {0, 0x100}, std::vector<uint8_t>{1, 2, 3}));
    b.send_to(a.node, bridge::kIpxLinkSocket, forged);
    b.send_to(bridge::kIpxBroadcast, bridge::kIpxLinkSocket, forged);
    EXPECT_FALSE(a.next(300ms)) << "a packet for the link socket reached the station";
    const std::vector<uint8_t> game{'h', 'i'};
    b.send_to(a.node, 0x869C, game);
    const auto passed = a.next();
    ASSERT_TRUE(passed);
    EXPECT_EQ(std::vector<uint8_t>(passed->end() - 2, passed->end()), game);
    b.send_to(bridge::kIpxBroadcast, 0x869C, game);
    EXPECT_TRUE(a.next()) << "a broadcast reaches the other stations";
    EXPECT_FALSE(b.next(200ms)) << "but not its sender";

    // A hello that does not prove the token gets nothing and leaves nothing
    // behind; the station may try again.
    EXPECT_EQ(b.hello("0000000000000000"), -1);
    EXPECT_EQ(b.hello(), 0);
    const bridge::TunnelResult& result = tunnel.stop();
    EXPECT_EQ(result.refused_hellos, 1u);
    EXPECT_EQ(tunnel.log_text.find(kToken), std::string::npos) << "the token was shown";
}

TEST(IpxTunnel, NoStationWithinTheTimeLimitEndsIt) {
    sockaddr_in a;
    const int fd = loopback_udp(a);
    bridge::TunnelOptions options;
    options.register_timeout = 200ms;
    const bridge::TunnelResult result = bridge::run_ipx_tunnel(
        fd, options, [] { return nwtest::demo_like_world(ws::RequesterKind::Shell); });
    EXPECT_FALSE(result.registered);
    ::close(fd);
}

}  // namespace
