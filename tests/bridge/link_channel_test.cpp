// Receiving frames: whole ones pass, broken ones are named, and a frame cut
// short never waits longer than the byte time limit.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "tools/nwbridge/link_channel.h"

namespace {

using bridge::FrameType;
using bridge::LinkChannel;
using namespace std::chrono_literals;

// Joins a LinkChannel to a bare descriptor through a socket pair, so a test can put exact bytes,
// broken ones included, on the line without going through the channel's own sender. The 200ms
// given to the channel is separate from the limit each receive call passes.
struct Pair {
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ours = std::make_unique<LinkChannel>(fds[0], 200ms);
        theirs = fds[1];
    }
    ~Pair() {
        // A test that closes this end itself must set it to -1, or the descriptor would be closed
        // twice and the second close could hit a reused number.
        if (theirs >= 0) ::close(theirs);
    }
    // An ASSERT needs a void function and leaves only this helper, so after a failed write the
    // test body still runs on.
    void raw(const std::vector<uint8_t>& bytes) const {
        ASSERT_EQ(::write(theirs, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::unique_ptr<LinkChannel> ours;
    int theirs = -1;
};

TEST(LinkChannel, WholeFramesArriveInOrder) {
    Pair pair;
    std::vector<uint8_t> bytes =
        bridge::encode_frame(FrameType::Data, std::vector<uint8_t>{1, 2, 3});
    const std::vector<uint8_t> second =
        bridge::encode_frame(FrameType::Abort, std::vector<uint8_t>{2});
    // Both frames go out in a single write, so the first receive must stop at its own frame's end
    // and leave the rest for the second.
    bytes.insert(bytes.end(), second.begin(), second.end());
    pair.raw(bytes);
    LinkChannel::Received a = pair.ours->receive(1s);
    ASSERT_EQ(a.status, LinkChannel::Status::Ok) << a.detail;
    EXPECT_EQ(a.frame.type, FrameType::Data);
    EXPECT_EQ(a.frame.payload, (std::vector<uint8_t>{1, 2, 3}));
    LinkChannel::Received b = pair.ours->receive(1s);
    ASSERT_EQ(b.status, LinkChannel::Status::Ok) << b.detail;
    EXPECT_EQ(b.frame.type, FrameType::Abort);
}

TEST(LinkChannel, BrokenFramesAreNamed) {
    // Eight bytes: sync, type, two of length, payload 9 and 8, two of check. Index 4 is therefore
    // the first payload byte, and back() the last check byte.
    const std::vector<uint8_t> good =
        bridge::encode_frame(FrameType::Data, std::vector<uint8_t>{9, 8});
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> bytes;
        LinkChannel::Status status;
        const char* detail;
    };
    const Case cases[] = {
        {"wrong sync byte",
         [&] {
             auto b = good;
             b[0] = 0x5A;
             return b;
         },
         LinkChannel::Status::BadFrame, "frame starts with 5Ah"},
        {"payload byte changed",
         [&] {
             auto b = good;
             // Turns payload byte 9 into 8 while the old check stays, so only the check can show
             // the change.
             b[4] ^= 0x01;
             return b;
         },
         LinkChannel::Status::BadFrame, "frame check does not match"},
        {"check byte changed",
         [&] {
             auto b = good;
             b.back() ^= 0x80;
             return b;
         },
         LinkChannel::Status::BadFrame, "frame check does not match"},
        {"length over the limit",
         [] {
             // The length bytes 15h, 10h read low byte first as 1015h, or 4117. No payload
             // follows, so the frame has to be refused from its header; waiting for the payload
             // would give Timeout instead.
             return std::vector<uint8_t>{0xA5, 0x03, 0x15, 0x10};
         },
         LinkChannel::Status::BadFrame, "over the limit"},
        {"cut short", [&] { return std::vector<uint8_t>(good.begin(), good.end() - 1); },
         LinkChannel::Status::Timeout, "cut short"},
    };
    // A new pair for each case keeps leftover bytes of one broken frame out of the next. The peer
    // stays open during receive, which is why seven bytes of eight end in Timeout and not in a
    // closed link.
    for (const Case& c : cases) {
        Pair pair;
        pair.raw(c.bytes());
        const auto start = std::chrono::steady_clock::now();
        LinkChannel::Received r = pair.ours->receive(1s);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_NE(r.detail.find(c.detail), std::string::npos) << c.what << ": " << r.detail;
        // The bound is loose on purpose for slow machines: it catches a receive that hangs, not
        // one slightly late.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.what;
    }
}

// A link closing within a frame broke it, wherever it closes after the sync
// byte; within a keepalive, once its type has come, it ended between calls.
TEST(LinkChannel, ClosingWithinAFrameBreaksItButNotWithinAKeepalive) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        LinkChannel::Status status;
    };
    // Type 02h stands for frames whose loss matters, 05h for the keepalive. In A5 02 01 00 07 12
    // the length is 1, 07 is the payload and 12 the first of two check bytes, so the close comes
    // one byte before the end.
    const Case cases[] = {
        {"after the sync byte", {0xA5}, LinkChannel::Status::BadFrame},
        {"after a data frame's type", {0xA5, 0x02}, LinkChannel::Status::BadFrame},
        {"within a data frame's length", {0xA5, 0x02, 1}, LinkChannel::Status::BadFrame},
        {"within a data frame's check", {0xA5, 0x02, 1, 0, 7, 0x12}, LinkChannel::Status::BadFrame},
        {"after a keepalive's type", {0xA5, 0x05}, LinkChannel::Status::Closed},
        {"within a keepalive's payload", {0xA5, 0x05, 2, 0, 1}, LinkChannel::Status::Closed},
        {"within a keepalive's check", {0xA5, 0x05, 0, 0, 0x12}, LinkChannel::Status::Closed},
    };
    for (const Case& c : cases) {
        Pair pair;
        pair.raw(c.bytes);
        ::close(pair.theirs);
        pair.theirs = -1;
        const LinkChannel::Received r = pair.ours->receive(1s);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.detail;
        // The wording is compared whole, so changing either message in the channel breaks this
        // test.
        EXPECT_EQ(r.detail, c.status == LinkChannel::Status::Closed
                                ? "the link was closed"
                                : "the link closed within a frame")
            << c.what;
    }
}

TEST(LinkChannel, ClosedAndSilentLinksAreToldApart) {
    Pair pair;
    // The silent case has to run first, while the peer is still open; once it is closed, receive
    // sees the end of the stream and no longer a timeout.
    EXPECT_EQ(pair.ours->receive(50ms).status, LinkChannel::Status::Timeout);
    ::close(pair.theirs);
    pair.theirs = -1;
    EXPECT_EQ(pair.ours->receive(1s).status, LinkChannel::Status::Closed);
    // Writing to a stream socket whose peer is gone raises SIGPIPE by default, which would end the
    // test process; send has to return false instead.
    EXPECT_FALSE(pair.ours->send(FrameType::Data, std::vector<uint8_t>{1}));
}

}  // namespace
