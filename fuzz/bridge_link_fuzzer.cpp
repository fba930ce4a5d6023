// nwbridge serving whatever frames a resident could send after a good hello:
// calls of every kind with any registers and memory sent along, DATA with any
// tag, broken payloads, in any order, over a serial-sized or packet-sized
// link. The harness says hello with the token and signs what it sends with
// the session's key, as NWLINK does, so that the frames reach past the
// link's check; one frame in eight goes out unsigned or signed wrongly.
// Checked: nothing crashes or reads past its place (the sanitizers), and
// every READ and WRITE the host sends stays within conventional memory and
// the link's limits.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fileserver/file_server.h"
#include "tools/nwbridge/bridge_server.h"
#include "tools/nwbridge/link_frame.h"
#include "tools/nwbridge/link_signing.h"

namespace {

using bridge::FrameLink;
using bridge::FrameType;

constexpr const char* kToken = "FUZZTOKEN0123456";

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

uint16_t word(std::span<const uint8_t> p, std::size_t at) {
    return static_cast<uint16_t>(p[at] | p[at + 1] << 8);
}

// A range of DOS memory as the host names it: within its segment and below A000:0000.
void check_range(std::span<const uint8_t> p, std::size_t length, const char* what) {
    const uint16_t offset = word(p, 0), segment = word(p, 2);
    if (offset + length > 0x10000 || (uint32_t{segment} << 4) + offset + length > 0xA0000)
        finding(what);
}

class FuzzedLink : public FrameLink {
public:
    FuzzedLink(FuzzedDataProvider& in, uint16_t max_data, bool lossy)
        : in_(in), max_data_(max_data), lossy_(lossy) {}

    bool send(FrameType type, std::span<const uint8_t> signed_payload) override {
        if (signed_payload.size() > bridge::kMaxPayload) finding("a frame longer than the link takes");
        if (signed_payload.size() < bridge::kSignatureSize) finding("a frame without its signature");
        const std::span<const uint8_t> p =
            signed_payload.first(signed_payload.size() - bridge::kSignatureSize);
        if (type == FrameType::Welcome) {
            if (const auto w = bridge::parse_welcome(p))
                session_ = bridge::session_key(token_, kNonce, w->nonce);
        }
        if (type == FrameType::Write) {
            if (p.size() < 5 || p.size() - 5 > max_data_) finding("a WRITE of the wrong size");
            check_range(p.subspan(1), p.size() - 5, "a WRITE outside conventional memory");
        } else if (type == FrameType::Read) {
            if (p.size() != 7) finding("a READ of the wrong size");
            const uint16_t length = word(p, 5);
            if (length == 0 || length > max_data_) finding("a READ of the wrong length");
            check_range(p.subspan(1), length, "a READ outside conventional memory");
            read_tag_ = p[0];
            read_length_ = length;
        }
        return true;
    }
    Received receive(std::chrono::milliseconds) override {
        Received r = next();
        if (r.status != Status::Ok) return r;
        if (r.frame.type == FrameType::Hello) {
            r.frame.payload = bridge::sign_payload(token_, r.frame.type, r.frame.payload, 0);
        } else if (!wrong_) {
            r.frame.payload = bridge::sign_payload(session_, r.frame.type, r.frame.payload, ++sent_);
        } else {
            // Unsigned, or signed under a number already used.
            if (sent_ & 1) r.frame.payload = bridge::sign_payload(session_, r.frame.type, r.frame.payload, sent_);
        }
        return r;
    }

private:
    Received next() {
        Received r;
        wrong_ = false;
        if (!hello_sent_) {
            hello_sent_ = true;
            r.frame.type = FrameType::Hello;
            r.frame.payload = bridge::hello_payload(
                {bridge::kProtocolVersion, {0x0000, 0x9000}, 1024, 0, kNonce});
            return r;
        }
        if (in_.remaining_bytes() == 0) {
            r.status = Status::Closed;
            r.detail = "the link was closed";
            return r;
        }
        // Each frame: what it is, its length (low byte first), the payload.
        const std::vector<uint8_t> head = in_.ConsumeBytes<uint8_t>(3);
        if (head.size() < 3) {
            r.status = Status::Closed;
            r.detail = "the link was closed";
            return r;
        }
        static constexpr FrameType kTypes[] = {FrameType::Call, FrameType::Data,
                                               FrameType::Abort, FrameType::Hello,
                                               FrameType::Keepalive};
        std::size_t length = static_cast<std::size_t>(head[1] | head[2] << 8) % 1500;
        wrong_ = (head[0] & 0xE0) == 0xE0;
        if (head[0] % 5 == 4 && read_length_ != 0) {
            // The DATA the last READ asks for: bytes from the input, then zeros.
            r.frame.type = FrameType::Data;
            r.frame.payload = in_.ConsumeBytes<uint8_t>(std::min<std::size_t>(length, read_length_));
            r.frame.payload.resize(read_length_);
            r.frame.payload.insert(r.frame.payload.begin(), read_tag_);
            return r;
        }
        r.frame.type = kTypes[head[0] % 5];
        r.frame.payload = in_.ConsumeBytes<uint8_t>(length);
        return r;
    }

public:
    void drain(std::chrono::milliseconds) override {}
    uint16_t max_data() const override { return max_data_; }
    bool lossy() const override { return lossy_; }
    bool closed() const override { return in_.remaining_bytes() == 0; }
    uint64_t bytes_in() const override { return 0; }
    uint64_t bytes_out() const override { return 0; }

private:
    static constexpr bridge::Nonce kNonce{1, 2, 3, 4, 5, 6, 7, 8};
    FuzzedDataProvider& in_;
    bridge::SipKey token_ = bridge::token_key(kToken);
    bridge::SipKey session_{};
    uint32_t sent_ = 0;
    bool wrong_ = false;
    uint16_t max_data_;
    bool lossy_;
    bool hello_sent_ = false;
    uint8_t read_tag_ = 0;
    uint16_t read_length_ = 0;
};

nwworld::World small_world(nwworld::RequesterKind kind) {
    nwworld::World world;
    world.requester = kind;
    auto server = std::make_unique<fileserver::FileServer>("FS1", 3, 11);
    server->add_user("SUPERVISOR");
    server->add_user("ALICE");
    server->add_queue("PRINTQ_0", {"ALICE"});
    server->login(5, "ALICE");
    fileserver::JobSpec job;
    job.number = 1;
    job.client = "ALICE";
    job.contents = std::vector<uint8_t>(3000, 0x5A);
    server->add_job("PRINTQ_0", job);
    world.servers.push_back(std::move(server));
    world.connections.push_back(nwworld::ConnectionConfig{"FS1", "ALICE", 5});
    return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    static constexpr nwworld::RequesterKind kKinds[] = {nwworld::RequesterKind::Shell,
                                                        nwworld::RequesterKind::Vlm,
                                                        nwworld::RequesterKind::Both};
    // First the requester and the link, a byte each; then the frames.
    const std::vector<uint8_t> setup = in.ConsumeBytes<uint8_t>(2);
    if (setup.size() < 2) return 0;
    const nwworld::RequesterKind kind = kKinds[setup[0] % 3];
    const bool packets = setup[1] & 1;
    FuzzedLink link(in, packets ? 1383 : 4096, packets);
    bridge::ServeOptions options;
    options.token = kToken;
    options.hello_timeout = std::chrono::milliseconds(10);
    options.reply_timeout = std::chrono::milliseconds(10);
    static std::FILE* const quiet = std::fopen("/dev/null", "w");
    options.log = quiet;
    bridge::serve_link(link, small_world(kind), options);
    return 0;
}
