// The link's signatures: the bytes of a signed frame, and the receiving
// end's check, which takes only the other end's frames signed with the
// session's key and later in sequence than the last one taken.
#include <gtest/gtest.h>

#include <deque>

#include "tools/nwbridge/link_signing.h"
#include "tools/nwbridge/signed_link.h"

namespace {

using bridge::FrameType;
using namespace std::chrono_literals;

// Frames handed in by the test, as they would arrive.
class QueueLink : public bridge::FrameLink {
public:
    bool send(FrameType type, std::span<const uint8_t> payload) override {
        sent.push_back({type, std::vector<uint8_t>(payload.begin(), payload.end())});
        return true;
    }
    Received receive(std::chrono::milliseconds) override {
        Received r;
        if (arriving.empty()) {
            r.status = Status::Timeout;
            return r;
        }
        r.frame = arriving.front();
        arriving.pop_front();
        return r;
    }
    void drain(std::chrono::milliseconds) override {}
    uint16_t max_data() const override { return 4096; }
    bool closed() const override { return false; }
    uint64_t bytes_in() const override { return 0; }
    uint64_t bytes_out() const override { return 0; }

    std::deque<bridge::Frame> arriving;
    std::vector<bridge::Frame> sent;
};

const bridge::SipKey kTokenKey = bridge::token_key("5F0C83A1D94E27B6C0A8F3E1B2D47C95");
const bridge::SipKey kSession = bridge::session_key(kTokenKey, {1, 2, 3, 4, 5, 6, 7, 8}, {9, 9});

TEST(LinkSigning, SignatureIsTheSequenceAndSipHashOverTheFrameAsItTravels) {
    const std::vector<uint8_t> payload{0x10, 0x20, 0x30};
    const std::vector<uint8_t> p =
        bridge::sign_payload(kSession, FrameType::Write, payload, 0x01020304);
    ASSERT_EQ(p.size(), payload.size() + bridge::kSignatureSize);
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 3, p.begin() + 7),
              (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
    // Type, length (payload and signature), payload and sequence: the
    // frame's own bytes from its type on.
    const std::vector<uint8_t> covered{0x83, 15, 0, 0x10, 0x20, 0x30, 0x04, 0x03, 0x02, 0x01};
    const uint64_t mac = bridge::siphash24(kSession, covered);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[7 + i], static_cast<uint8_t>(mac >> (8 * i))) << i;
    EXPECT_EQ(bridge::check_signature(kSession, FrameType::Write, p), 0x01020304u);
    EXPECT_FALSE(bridge::check_signature(kSession, FrameType::Answer, p)) << "another type";
    EXPECT_FALSE(bridge::check_signature(kTokenKey, FrameType::Write, p)) << "another key";
    EXPECT_FALSE(bridge::check_signature(kSession, FrameType::Write, std::span(p).first(11)));
    for (std::size_t i = 0; i < p.size(); ++i) {
        std::vector<uint8_t> bent = p;
        bent[i] ^= 0x01;
        EXPECT_FALSE(bridge::check_signature(kSession, FrameType::Write, bent)) << "byte " << i;
    }
    // Each session has a key of its own, and so has each token.
    EXPECT_NE(bridge::session_key(kTokenKey, {1}, {2}).k0, bridge::session_key(kTokenKey, {1}, {3}).k0);
    EXPECT_NE(bridge::token_key("5F0C83A1D94E27B6C0A8F3E1B2D47C95").k1,
              bridge::token_key("5F0C83A1D94E27B6C0A8F3E1B2D47C96").k1);
}

// The tunnel's test of a whole frame before anything is kept for its
// sender, and the refusal it may send to a HELLO that passed it: signed for
// the session that HELLO's nonce begins, as NWLINK checks a WELCOME.
TEST(LinkSigning, HelloFrameIsProvenByTheTokensKeyAndItsRefusalSignedForItsSession) {
    bridge::Hello h{bridge::kProtocolVersion, {0, 0x9000}, 1024, 0, {}};
    h.nonce.fill(7);
    const std::vector<uint8_t> hello = bridge::hello_payload(h);
    const auto frame = [&](const bridge::SipKey& key, FrameType type, uint32_t sequence) {
        return bridge::encode_frame(type, bridge::sign_payload(key, type, hello, sequence));
    };
    struct Case {
        std::vector<uint8_t> frame;
        bridge::HelloCheck check;
        const char* what;
    };
    const std::vector<Case> cases{
        {frame(kTokenKey, FrameType::Hello, 0), bridge::HelloCheck::Proven, "proven"},
        {frame(bridge::token_key("0000000000000000"), FrameType::Hello, 0),
         bridge::HelloCheck::Unproven, "another token"},
        {frame(kTokenKey, FrameType::Hello, 1), bridge::HelloCheck::Unproven, "not sequence 0"},
        {bridge::encode_frame(FrameType::Hello, hello), bridge::HelloCheck::Unproven, "unsigned"},
        {frame(kTokenKey, FrameType::Call, 0), bridge::HelloCheck::NotHello, "a call"},
        {std::vector<uint8_t>{0xA5, 1, 0}, bridge::HelloCheck::NotHello, "no frame"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bridge::check_hello_frame(c.frame, kTokenKey), c.check) << c.what;

    const std::optional<std::vector<uint8_t>> refusal =
        bridge::refusing_welcome(kTokenKey,
                                 bridge::sign_payload(kTokenKey, FrameType::Hello, hello, 0));
    ASSERT_TRUE(refusal);
    ASSERT_EQ(refusal->size(), bridge::kWelcomeSize + bridge::kSignatureSize);
    const auto welcome = bridge::parse_welcome(std::span(*refusal).first(bridge::kWelcomeSize));
    ASSERT_TRUE(welcome);
    EXPECT_TRUE(welcome->refused);
    EXPECT_TRUE(bridge::check_signature(bridge::session_key(kTokenKey, h.nonce, welcome->nonce),
                                        FrameType::Welcome, *refusal));
    EXPECT_FALSE(bridge::refusing_welcome(kTokenKey, std::vector<uint8_t>(5, 0)));
}

bridge::Frame signed_frame(const bridge::SipKey& key, FrameType type, std::vector<uint8_t> payload,
                           uint32_t sequence) {
    return {type, bridge::sign_payload(key, type, payload, sequence)};
}

// DOS's end: what a forger on the network could send it (an ANSWER or a
// WRITE with another key, a repeated or late one, DOS's own frame sent
// back) is dropped; the host's frames in sequence are taken.
TEST(SignedLink, TakesOnlyTheOtherEndsFramesSignedForTheSessionInSequence) {
    QueueLink wire;
    bridge::SignedLink link(wire, kTokenKey, false);
    link.begin_session(kSession, 1);
    unsigned heard = 0;
    link.on_heard = [&heard] { ++heard; };
    const std::vector<uint8_t> write{1, 0x00, 0x01, 0x00, 0x20, 0xEE};
    const std::vector<uint8_t> answer(bridge::kAnswerSize, 1);
    wire.arriving = {
        signed_frame({7, 7}, FrameType::Answer, answer, 2),           // another key
        signed_frame(kTokenKey, FrameType::Write, write, 2),          // the token's key
        {FrameType::Write, write},                                    // not signed
        signed_frame(kSession, FrameType::Write, write, 1),           // the welcome's number again
        signed_frame(kSession, FrameType::Call, {0x21, 1}, 5),        // DOS's own kind
        signed_frame(kSession, FrameType::Write, write, 3),           // good
        signed_frame(kSession, FrameType::Write, write, 3),           // repeated
        signed_frame(kSession, FrameType::Write, write, 2),           // late
        signed_frame(kSession, FrameType::Answer, answer, 9),         // good, after a gap
    };
    bridge::FrameLink::Received r = link.receive(1s);
    ASSERT_EQ(r.status, bridge::FrameLink::Status::Ok);
    EXPECT_EQ(r.frame.type, FrameType::Write);
    EXPECT_EQ(r.frame.payload, write) << "the signature is taken off";
    r = link.receive(1s);
    ASSERT_EQ(r.status, bridge::FrameLink::Status::Ok);
    EXPECT_EQ(r.frame.type, FrameType::Answer);
    EXPECT_EQ(link.receive(1s).status, bridge::FrameLink::Status::Timeout);
    EXPECT_EQ(link.dropped(), 7u);
    EXPECT_EQ(heard, 2u);

    // What it sends is signed for the session, numbered from 1.
    ASSERT_TRUE(link.send(FrameType::Data, std::vector<uint8_t>{4}));
    ASSERT_TRUE(link.send(FrameType::Keepalive, {}));
    ASSERT_EQ(wire.sent.size(), 2u);
    EXPECT_EQ(bridge::check_signature(kSession, FrameType::Data, wire.sent[0].payload), 1u);
    EXPECT_EQ(bridge::check_signature(kSession, FrameType::Keepalive, wire.sent[1].payload), 2u);
}

// An ANSWER that carries the call's last changes is taken whole or not at
// all: one whose carried bytes were bent, one cut short by its last piece
// (its check made good, as a forger would), one sent again, or a bent one
// after a good WRITE in the same call, are dropped; the good frames are taken.
TEST(SignedLink, AnAnswerCarryingChangesIsTakenOnlyAsSigned) {
    QueueLink wire;
    bridge::SignedLink link(wire, kTokenKey, false);
    link.begin_session(kSession, 1);
    const std::vector<uint8_t> write{1, 0x00, 0x01, 0x00, 0x20, 0xEE};
    const std::vector<uint8_t> answer = bridge::answer_payload(
        bridge::AnswerStatus::Done, 1, {}, 1,
        std::vector<bridge::SentMemory>{{{0x0100, 0x2000}, {0xAA, 0xBB, 0xCC}}});
    const bridge::Frame good = signed_frame(kSession, FrameType::Answer, answer, 3);
    bridge::Frame bent = good;
    bent.payload[bridge::kAnswerSize + 6] ^= 0xFF;  // the first byte carried
    bridge::Frame cut = good;
    cut.payload.erase(cut.payload.begin() + bridge::kAnswerSize,
                      cut.payload.begin() + bridge::kAnswerSize + 9);
    wire.arriving = {signed_frame(kSession, FrameType::Write, write, 2), bent, cut, good, good};
    bridge::FrameLink::Received r = link.receive(1s);
    ASSERT_EQ(r.status, bridge::FrameLink::Status::Ok);
    EXPECT_EQ(r.frame.type, FrameType::Write);
    r = link.receive(1s);
    ASSERT_EQ(r.status, bridge::FrameLink::Status::Ok);
    EXPECT_EQ(r.frame.payload, answer);
    EXPECT_EQ(link.receive(1s).status, bridge::FrameLink::Status::Timeout);
    EXPECT_EQ(link.dropped(), 3u) << "the bent one, the one cut short, the one sent again";
}

// The host's end: a HELLO is handed on whether it proves the token or not;
// a KEEPALIVE is heard and goes no further; nothing but a HELLO is taken
// before a session has begun.
TEST(SignedLink, HelloIsCheckedWithTheTokensKeyAndKeepalivesAreOnlyHeard) {
    QueueLink wire;
    bridge::SignedLink link(wire, kTokenKey, true);
    unsigned heard = 0;
    link.on_heard = [&heard] { ++heard; };
    const std::vector<uint8_t> hello(bridge::kHelloSize, 3);
    wire.arriving = {signed_frame(kSession, FrameType::Call, {0x21, 1}, 1),
                     signed_frame(bridge::token_key("0000000000000000"), FrameType::Hello, hello, 0),
                     signed_frame(kTokenKey, FrameType::Hello, hello, 0)};
    bridge::FrameLink::Received r = link.receive(1s);
    ASSERT_EQ(r.frame.type, FrameType::Hello);
    EXPECT_FALSE(link.hello_proven());
    r = link.receive(1s);
    ASSERT_EQ(r.frame.type, FrameType::Hello);
    EXPECT_TRUE(link.hello_proven());
    EXPECT_EQ(r.frame.payload, hello);
    EXPECT_EQ(heard, 1u) << "only the hello that proved the token";
    EXPECT_EQ(link.dropped(), 1u) << "a call before any session";

    link.begin_session(kSession);
    const auto before = link.last_heard();
    wire.arriving = {signed_frame(kSession, FrameType::Keepalive, {}, 1),
                     signed_frame(kSession, FrameType::Abort, {1}, 2)};
    r = link.receive(1s);
    EXPECT_EQ(r.frame.type, FrameType::Abort) << "the keepalive is not handed on";
    EXPECT_EQ(heard, 3u);
    EXPECT_GE(link.last_heard(), before);
}

}  // namespace
