// nwbridge as the tunnelling server of DOSBox's IPX network: the packets'
// bytes, registration, the link of each station served on its own, and what
// is passed on between stations.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "tests/bridge/fake_dos.h"
#include "tests/bridge/flood_source.h"
#include "tests/bridge/ipx_station_link.h"
#include "tests/support/test_world.h"
#include "tools/nwbridge/datagram_link.h"
#include "tools/nwbridge/ipx_tunnel.h"
#include "tools/nwbridge/link_signing.h"

namespace {

using namespace std::chrono_literals;
using bridge::FrameType;

// The token FakeDos says hello with.
constexpr const char* kToken = nwtest::kToken;

TEST(IpxPacket, RegistrationAnswerBytes) {
    const bridge::IpxNode station{127, 0, 0, 1, 0x9C, 0x2A};
    const bridge::IpxNode server{127, 0, 0, 1, 0x89, 0x27};
    // The length 001Eh is 30, the bare header: 2 + 2 + 1 + 1 bytes, then two addresses of 4 + 6 +
    // 2 each. No data follows.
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
    // 29 bytes is one short of a full header.
    EXPECT_FALSE(bridge::parse_ipx(std::span(registration).first(29)));
    // Now 31 bytes arrive under a length field that still says 30.
    std::vector<uint8_t> longer = registration;
    longer.push_back(0);
    EXPECT_FALSE(bridge::parse_ipx(longer)) << "length field does not match";
}

// An ANSWER that carries the call's last changes is one IPX packet to the
// station's link socket: the header, then the frame with its pieces and
// signature. The most it carries fills the packet; a byte more is not sent.
TEST(DatagramLink, AnAnswerCarryingChangesIsOnePacket) {
    const bridge::IpxNode station{127, 0, 0, 1, 0x9C, 0x2A};
    std::vector<std::vector<uint8_t>> sent;
    bridge::DatagramLink link(station, [&sent](std::span<const uint8_t> d) {
        sent.emplace_back(d.begin(), d.end());
        return true;
    });
    EXPECT_EQ(link.answer_room(), 1352u);
    std::vector<uint8_t> p = bridge::answer_payload(
        bridge::AnswerStatus::Done, 7, {0x2000, 0, 0, 0, 0, 0, 0, 0, 0, 0x0202}, 1,
        std::vector<bridge::SentMemory>{{{0x0200, 0x1234}, {0xAA, 0xBB}}, {{0x0010, 0x9000}, {0xCC}}});
    for (uint8_t b = 0x51; b <= 0x5C; ++b) p.push_back(b);  // where the signature goes
    ASSERT_TRUE(link.send(FrameType::Answer, p));
    const std::vector<uint8_t> expected{
        0xFF, 0xFF, 0x00, 87,   0x00, 0x04,                          // checksum, length, type 4
        0x00, 0x00, 0x00, 0x00, 127,  0,    0,    1,    0x9C, 0x2A,  // to the station
        0x4E, 0x57,                                                  // its link socket
        0x00, 0x00, 0x00, 0x00, 0,    0,    0,    0,    0,    1,     // from the bridge's node
        0x4E, 0x57,                                                  //
        0xA5, 0x84, 51,   0,                                         // sync, ANSWER, length
        0x00, 0x07, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // done, call 7, ax bx cx dx
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // si di bp ds es
        0x02, 0x02, 0x01, 0x00,                                      // flags, 1 WRITE
        0x00, 0x02, 0x34, 0x12, 0x02, 0x00, 0xAA, 0xBB,              // 1234:0200, 2 bytes
        0x10, 0x00, 0x00, 0x90, 0x01, 0x00, 0xCC,                    // 9000:0010, 1 byte
        0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A,  // signature
        0x5B, 0x5C, 0x9D, 0xA7};                                     // check
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], expected);

    const auto carrying = [](std::size_t bytes) {
        std::vector<uint8_t> p = bridge::answer_payload(
            bridge::AnswerStatus::Done, 8, {}, 0,
            std::vector<bridge::SentMemory>{
                {{0, 0x1000}, std::vector<uint8_t>(bytes - bridge::kPieceHead, 0x11)}});
        p.resize(p.size() + bridge::kSignatureSize);
        return p;
    };
    ASSERT_TRUE(link.send(FrameType::Answer, carrying(link.answer_room())));
    EXPECT_EQ(sent.back().size(), bridge::kIpxPacketMax);
    EXPECT_FALSE(link.send(FrameType::Answer, carrying(link.answer_room() + 1)));
    EXPECT_EQ(sent.size(), 2u);
}

// A UDP socket bound to a free port of the loopback address, and its address.
int loopback_udp(sockaddr_in& a) {
    // The port is left at 0, so the system picks a free one; getsockname then writes it back into
    // `a`, in network byte order.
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
    // From `as`, this station's own node unless forged.
    void send_to(const bridge::IpxNode& to, uint16_t socket, std::span<const uint8_t> data,
                 std::optional<bridge::IpxNode> as = std::nullopt) {
        bridge::IpxHeader h;
        h.destination = bridge::IpxAddress{0, to, socket};
        h.source = bridge::IpxAddress{0, as.value_or(node), socket};
        send(bridge::encode_ipx(h, data));
    }
    // Signed as NWLINK signs: a HELLO with the token's key, the rest with
    // the session's; from `as`, this station's own node unless forged.
    void send_frame(FrameType type, std::span<const uint8_t> payload,
                    std::optional<bridge::IpxNode> as = std::nullopt) {
        const std::vector<uint8_t> p =
            type == FrameType::Hello ? bridge::sign_payload(token, type, payload, 0)
                                     : bridge::sign_payload(session, type, payload, ++sent);
        send_to(bridge::kIpxBridgeNode, bridge::kIpxLinkSocket, bridge::encode_frame(type, p), as);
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
    // `adjust` changes the options before the tunnel starts; `world` gives
    // each station its world.
    explicit Tunnel(
        const std::function<void(bridge::TunnelOptions&)>& adjust = {},
        std::function<nwworld::World()> world = [] {
            return nwtest::demo_like_world(nwworld::RequesterKind::Shell);
        }) {
        sockaddr_in a;
        fd_ = loopback_udp(a);
        port = ntohs(a.sin_port);
        // Room for a burst of a few hundred sources.
        const int room = 1 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        log_ = ::open_memstream(&log_text_, &log_size_);
        bridge::TunnelOptions options;
        options.serve.token = kToken;
        options.serve.log = log_;
        options.serve.hello_timeout = 5s;
        options.register_timeout = 10s;
        options.stop = &stop_;
        if (adjust) adjust(options);
        thread_ = std::thread([this, options, world = std::move(world)] {
            result = bridge::run_ipx_tunnel(fd_, options, world);
        });
    }
    ~Tunnel() { stop(); }
    // A station as NWLINK in a DOSBox of its own on this tunnel.
    std::unique_ptr<nwtest::FakeDos> station() {
        auto link = std::make_unique<nwtest::IpxStationLink>(port);
        EXPECT_TRUE(link->registered());
        return std::make_unique<nwtest::FakeDos>(std::move(link));
    }
    // What the log says so far.
    std::string log_now() {
        std::fflush(log_);
        return std::string(log_text_, log_size_);
    }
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
    // The stations take turns with the same sequence numbers, so an answer sent to the wrong one
    // could not be told by its sequence alone.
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
        // Three calls on each report, not six on one, show that the links were counted apart.
        EXPECT_EQ(s.result.calls, 3u);
    }
}

// A call whose reply fits one packet is one datagram each way: the request
// sent along with the CALL, the reply carried by its ANSWER.
TEST(IpxTunnel, ACallWhoseReplyFitsOnePacketIsOneDatagramEachWay) {
    Tunnel tunnel;
    auto link = std::make_unique<nwtest::IpxStationLink>(tunnel.port);
    ASSERT_TRUE(link->registered());
    const nwtest::IpxStationLink& wire = *link;
    nwtest::FakeDos dos(std::move(link));
    ASSERT_EQ(dos.hello(), 0);
    port::Registers r{};
    r.ax = 0xF000;
    r.dx = 1;
    ASSERT_EQ(dos.int21(r).status, bridge::AnswerStatus::Done);
    const port::FarPtr request{0x0010, 0x1234}, reply{0x0200, 0x1234};
    dos.put(request, {0x00, 0x01, 0x11});  // NCP 23/11h: the server's information
    dos.send_along = {{request, dos.get(request, 3)}};
    r = port::Registers{};
    r.ax = 0xF217;
    r.ds = request.segment;
    r.si = request.offset;
    r.cx = 3;
    r.es = reply.segment;
    r.di = reply.offset;
    r.dx = 128;
    const unsigned in = wire.packets_in(), out = wire.packets_out();
    const nwtest::FakeDos::Answer a = dos.int21(r);
    ASSERT_EQ(a.status, bridge::AnswerStatus::Done);
    EXPECT_EQ(a.regs.ax & 0xFF, 0);
    EXPECT_EQ(a.reads + a.writes, 0u);
    EXPECT_GE(a.carried, 4u);
    EXPECT_EQ(dos.get(reply, 4), (std::vector<uint8_t>{'F', 'S', '1', 0}));
    EXPECT_EQ(wire.packets_out() - out, 1u) << "the CALL";
    EXPECT_EQ(wire.packets_in() - in, 1u) << "the ANSWER with the reply";
}

// Each station's packets go into a trace of its own, the second station's
// beside the first's; the progress report sums every station's calls.
TEST(IpxTunnel, EachStationIsTracedApartAndTheProgressSumsThemAll) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ipx-trace-XXXXXX").string();
    const std::filesystem::path dir = ::mkdtemp(pattern.data());
    std::atomic<unsigned> calls{0};
    {
        Tunnel tunnel([&](bridge::TunnelOptions& o) {
            o.serve.workstation.trace = dir / "trace.pcap";
            o.on_progress = [&calls](unsigned so_far, uint64_t) { calls = so_far; };
        });
        FakeStation a(tunnel.port), b(tunnel.port);
        a.register_node();
        b.register_node();
        ASSERT_EQ(a.hello(), 0);
        ASSERT_TRUE(a.call_dc(1) && a.call_dc(2));
        ASSERT_EQ(b.hello(), 0);
        ASSERT_TRUE(b.call_dc(1));
        for (int i = 0; i < 200 && calls != 3; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(calls, 3u);
        tunnel.stop();
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "trace.pcap"));
    EXPECT_TRUE(std::filesystem::exists(dir / "trace-2.pcap"));
    std::filesystem::remove_all(dir);
}

// A kill fault switches its station off, not the tunnel: its call gets no
// answer, the station's number is handed on, and what its node sends next
// is not heard; another station is served on.
TEST(IpxTunnel, AKillFaultCutsOnlyItsStationOff) {
    std::atomic<unsigned> switched_off{0};
    Tunnel tunnel(
        [&](bridge::TunnelOptions& o) {
            o.on_switched_off = [&switched_off](unsigned number) { switched_off = number; };
        },
        [] { return nwtest::world_killing_at_service(); });
    FakeStation a(tunnel.port);
    a.register_node();
    ASSERT_EQ(a.hello(), 0);
    ASSERT_TRUE(a.call_dc(1));
    // Connection 1 preferred (F000h), then Get File Server Information through the shell's F2h, its request
    // sent along with the call.
    const std::vector<uint8_t> request{0, 1, 0x11};
    port::Registers r{};
    r.ax = 0xF000;
    r.dx = 1;
    a.send_frame(FrameType::Call, bridge::call_payload({bridge::CallKind::Int21, r, {}, 2}));
    ASSERT_TRUE(a.next_frame());
    r.ax = 0xF217;
    r.cx = 3;
    r.dx = 128;
    r.ds = 0x1234;
    r.si = 0x0010;
    r.es = 0x1234;
    r.di = 0x0200;
    a.send_frame(FrameType::Call, bridge::call_payload({bridge::CallKind::Int21, r, {}, 3,
                                                        {{{0x0010, 0x1234}, request}}}));
    for (int i = 0; i < 500 && switched_off == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(switched_off, 1u);
    EXPECT_FALSE(a.next_frame(300ms)) << "no answer";
    EXPECT_EQ(a.hello(), -1) << "its cable is cut";
    FakeStation b(tunnel.port);
    b.register_node();
    ASSERT_EQ(b.hello(), 0);
    EXPECT_TRUE(b.call_dc(1));
    const bridge::TunnelResult& result = tunnel.stop();
    ASSERT_EQ(result.stations.size(), 2u);
    EXPECT_TRUE(result.stations[0].result.switched_off);
    EXPECT_EQ(result.stations[0].result.calls, 2u);
    EXPECT_TRUE(result.stations[1].result.ok);
    EXPECT_NE(tunnel.log_text.find("the world's kill fault switched station 1 off"),
              std::string::npos)
        << tunnel.log_text;
}

TEST(IpxTunnel, ForgedSourcesAreRefusedAndTheLinkSocketIsNeverPassedOn) {
    Tunnel tunnel;
    FakeStation a(tunnel.port), b(tunnel.port), stranger(tunnel.port);
    a.register_node();
    b.register_node();
    ASSERT_EQ(a.hello(), 0);

    // A packet whose source node is not its sender's gets nothing, though
    // its hello proves the token.
    stranger.send_frame(
        FrameType::Hello,
        bridge::hello_payload({bridge::kProtocolVersion, {0, 0x9000}, 1024, 0, {}}), a.node);
    EXPECT_FALSE(stranger.next(300ms));
    EXPECT_FALSE(a.next(100ms));

    // B forges a WRITE to A's link socket, by node and by broadcast: A never
    // sees it.
    const std::vector<uint8_t> forged =
        bridge::encode_frame(FrameType::Write,
                             bridge::write_payload(1, {0, 0x100}, std::vector<uint8_t>{1, 2, 3}));
    b.send_to(a.node, bridge::kIpxLinkSocket, forged);
    b.send_to(bridge::kIpxBroadcast, bridge::kIpxLinkSocket, forged);
    EXPECT_FALSE(a.next(300ms)) << "a packet for the link socket reached the station";

    // A hello that does not prove the token gets nothing and leaves nothing
    // behind; the station may try again.
    EXPECT_EQ(b.hello("0000000000000000"), -1);
    EXPECT_EQ(b.hello(), 0);
    // Between stations another socket is passed on, as the tunnel does.
    const std::vector<uint8_t> game{'h', 'i'};
    b.send_to(a.node, 0x869C, game);
    const auto passed = a.next();
    ASSERT_TRUE(passed);
    EXPECT_EQ(std::vector<uint8_t>(passed->end() - 2, passed->end()), game);
    b.send_to(bridge::kIpxBroadcast, 0x869C, game);
    EXPECT_TRUE(a.next()) << "a broadcast reaches the other stations";
    EXPECT_FALSE(b.next(200ms)) << "but not its sender";

    const bridge::TunnelResult& result = tunnel.stop();
    EXPECT_EQ(result.refused_hellos, 1u);
    EXPECT_EQ(result.refused_datagrams, 4u) << "the forged hello, two WRITEs, the refused hello";
    EXPECT_EQ(tunnel.log_text.find(kToken), std::string::npos) << "the token was shown";
}

std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool dc_answered(nwtest::FakeDos& dos) {
    port::Registers r{};
    r.ax = 0xDC00;
    const nwtest::FakeDos::Answer a = dos.int21(r);
    return a.answered && a.status == bridge::AnswerStatus::Done && (a.regs.ax & 0xFF) == 5;
}

TEST(IpxTunnel, AFloodOfSourcesLeavesNoStateAndTheStationIsServedThroughIt) {
    Tunnel tunnel;
    auto link = std::make_unique<nwtest::IpxStationLink>(tunnel.port);
    ASSERT_TRUE(link->registered());
    const bridge::IpxNode node = link->node();
    nwtest::FakeDos station(std::move(link));
    ASSERT_EQ(station.hello(), 0);

    // 2,000 sources on addresses 127.1.x.y, a hundred at a time: the
    // station's call after each hundred comes after their datagrams.
    constexpr unsigned kSources = 2000;
    for (unsigned i = 0; i < kSources; ++i) {
        ASSERT_TRUE(nwtest::flood_source(0x7F010000u + 1 + i, i, tunnel.port, node));
        if (i % 100 == 99) {
            ASSERT_TRUE(dc_answered(station)) << "after source " << i;
        }
    }
    const std::string log = tunnel.log_now();
    const bridge::TunnelResult& result = tunnel.stop();
    EXPECT_EQ(result.most_stations, 1u) << "a station made for a source that is none";
    ASSERT_EQ(result.stations.size(), 1u);
    EXPECT_EQ(result.stations[0].result.calls, kSources / 100);
    EXPECT_EQ(result.refused_datagrams, kSources) << "registrations are answered, the rest refused";
    EXPECT_EQ(result.refused_hellos, kSources / nwtest::kFloodKinds);
    EXPECT_EQ(lines(log), 1u) << log;
    EXPECT_EQ(occurrences(log, "refusing datagrams"), 1u) << log;
}

TEST(IpxTunnel, StationsBeyondTheLimitAreRefusedUntilOneEnds) {
    Tunnel tunnel([](bridge::TunnelOptions& o) {
        o.max_stations = 2;
        o.serve.watchdog = 1s;
    });
    auto a = tunnel.station(), b = tunnel.station(), c = tunnel.station();
    ASSERT_EQ(a->hello(), 0);
    ASSERT_EQ(b->hello(), 0);
    EXPECT_EQ(c->hello(), 1) << "a third station while two are served";
    EXPECT_EQ(c->hello(), 1);
    unsigned refused_hellos = 2;
    const std::string refused = "nwbridge: station refused: already serving 2 stations\n";
    EXPECT_EQ(occurrences(tunnel.log_now(), refused), 1u) << tunnel.log_now();

    // A falls silent; once the watchdog has switched it off, C is served.
    int welcomed = -1;
    for (int i = 0; i < 30 && welcomed != 0; ++i) {
        ASSERT_TRUE(b->keepalive());
        std::this_thread::sleep_for(100ms);
        if (i >= 10) {
            welcomed = c->hello();
            if (welcomed == 1) ++refused_hellos;
        }
    }
    EXPECT_EQ(welcomed, 0) << tunnel.log_now();
    EXPECT_TRUE(dc_answered(*c));
    // A switched off is heard no more: what it sends is refused.
    ASSERT_TRUE(a->keepalive());
    EXPECT_TRUE(dc_answered(*b));

    const bridge::TunnelResult& result = tunnel.stop();
    const std::string silent = "nwbridge: station 1 silent for 1 s: switched off\n";
    EXPECT_EQ(occurrences(tunnel.log_text, silent), 1u) << tunnel.log_text;
    EXPECT_EQ(occurrences(tunnel.log_text, refused), 1u);
    EXPECT_EQ(result.refused_stations, 1u);
    EXPECT_EQ(result.refused_datagrams, refused_hellos + 1);
    EXPECT_EQ(result.most_stations, 2u);
    ASSERT_EQ(result.stations.size(), 3u);
    EXPECT_TRUE(result.stations[0].result.silenced);
    EXPECT_TRUE(result.stations[1].result.ok);
    EXPECT_TRUE(result.stations[2].result.ok);
    EXPECT_EQ(result.stations[2].number, 3u);
}

TEST(IpxTunnel, AWorldThatCannotBeReadRefusesTheStationWithAMessage) {
    Tunnel tunnel({}, []() -> nwworld::World {
        throw nwworld::WorldError("world.json: cannot be read");
    });
    auto a = tunnel.station();
    EXPECT_EQ(a->hello(), 1);
    const bridge::TunnelResult& result = tunnel.stop();
    EXPECT_EQ(tunnel.log_text, "nwbridge: world.json: cannot be read\n");
    ASSERT_EQ(result.stations.size(), 1u);
    EXPECT_FALSE(result.stations[0].result.ok) << "a failure, in nwbridge's status";
}

TEST(IpxTunnel, NoStationWithinTheTimeLimitEndsIt) {
    sockaddr_in a;
    const int fd = loopback_udp(a);
    bridge::TunnelOptions options;
    options.register_timeout = 200ms;
    const bridge::TunnelResult result = bridge::run_ipx_tunnel(fd, options, [] {
        return nwtest::demo_like_world(nwworld::RequesterKind::Shell);
    });
    EXPECT_FALSE(result.registered);
    ::close(fd);
}

}  // namespace
