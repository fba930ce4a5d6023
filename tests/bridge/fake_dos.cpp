/*
 * Plays the DOS end of the bridge for tests: it greets a host, makes calls, and answers the host's
 * reads and writes from its own memory. One constructor runs serve_link on a thread at the far end
 * of a socket pair, while the other takes a ready link and starts no host. A successful hello sets
 * the session key that link and signed_frame then use, so it normally comes before call. Closing
 * this end comes before joining the host thread, and only after that join is the host's result
 * read.
 */
#include "tests/bridge/fake_dos.h"

#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace nwtest {

using bridge::FrameType;
using bridge::LinkChannel;
using namespace std::chrono_literals;

// On a lossy link, as NWLINK does: a HELLO or CALL goes again when nothing
// has come for this long, so many times at most.
constexpr auto kSendAgain = 200ms;
// Both counts include the first send and cover the whole exchange, since other frames arriving do
// not reset them. A call is thus sent at most 46 times, giving up after 46 silent waits of 200 ms,
// 9.2 s in all.
constexpr unsigned kHelloTries = 15, kCallTries = 46;

port::Registers regs() { return port::Registers{}; }
bool carry(const port::Registers& r) { return (r.flags & port::FLAG_CARRY) != 0; }

FakeDos::FakeDos(nwworld::World world, std::chrono::milliseconds reply_timeout,
                 std::chrono::milliseconds watchdog,
                 const std::function<void(bridge::ServeOptions&)>& adjust) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    channel_ = std::make_unique<LinkChannel>(fds[0]);
    link_ = std::make_unique<bridge::SignedLink>(*channel_, bridge::token_key(kToken), false);
    // A second descriptor for the same socket lets raw bytes go out past the framing and signing.
    // The host sees the stream end only when each descriptor of this end is closed, so close() has
    // to close this one too.
    raw_fd_ = ::dup(fds[0]);
    link = link_.get();
    log_ = ::open_memstream(&log_text_, &log_size_);
    bridge::ServeOptions options;
    options.log = log_;
    options.reply_timeout = reply_timeout;
    options.watchdog = watchdog;
    options.hello_timeout = std::chrono::seconds(5);
    options.token = kToken;
    options.on_heard = [this] { ++heard; };
    // Runs after the defaults are set, so it can override them, and before the thread takes its
    // copy of the options.
    if (adjust) adjust(options);
    host_ = std::thread([this, fd = fds[1], options, w = std::move(world)]() mutable {
        LinkChannel host_end(fd);
        result_ = bridge::serve_link(host_end, std::move(w), options);
    });
}

FakeDos::FakeDos(std::unique_ptr<bridge::FrameLink> dos_end)
    : channel_(std::move(dos_end)),
      link_(std::make_unique<bridge::SignedLink>(*channel_, bridge::token_key(kToken), false)) {
    // link_ is built from *channel_, so channel_ must stay declared before link_ in the class.
    link = link_.get();
}

FakeDos::~FakeDos() {
    // The host thread writes to log_, so it must be joined before the stream is closed. The buffer
    // is freed last because fclose may still update it.
    close();
    if (log_) std::fclose(log_);
    std::free(log_text_);
}

bridge::ServeResult FakeDos::close() {
    if (!closed_) {
        closed_ = true;
        // The link refers to the channel, so it goes first. Joining before this end is closed
        // could wait on a host that is still serving. Later calls just return the stored result.
        link_.reset();
        channel_.reset();
        link = nullptr;
        if (raw_fd_ >= 0) ::close(raw_fd_);
        if (host_.joinable()) host_.join();
    }
    return result_;
}

std::string FakeDos::host_log() {
    if (!log_) return {};
    // The memory stream brings log_text_ and log_size_ up to date only on a flush or close, and
    // the buffer may move as it grows.
    std::fflush(log_);
    return std::string(log_text_, log_size_);
}

bool FakeDos::keepalive() { return link->send(FrameType::Keepalive, {}); }

void FakeDos::put(port::FarPtr p, const std::vector<uint8_t>& bytes) {
    std::memcpy(at(p), bytes.data(), bytes.size());
}

std::vector<uint8_t> FakeDos::get(port::FarPtr p, std::size_t length) {
    return std::vector<uint8_t>(at(p), at(p) + length);
}

void FakeDos::send_raw(const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(::write(raw_fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Shutdown acts on the socket, not the descriptor, so channel_ stops receiving too, though sending
// still works.
void FakeDos::stop_taking() { EXPECT_EQ(::shutdown(raw_fd_, SHUT_RD), 0); }

std::vector<uint8_t> FakeDos::signed_frame(FrameType type, std::span<const uint8_t> payload,
                                           uint32_t sequence) const {
    // Takes the sequence from the caller and leaves the link's own count alone, so a test can
    // build repeated or out-of-order frames for send_raw.
    return bridge::encode_frame(type, bridge::sign_payload(session, type, payload, sequence));
}

// Returns 0 once welcomed with all announced WRITEs applied, 1 when refused, and -1 on failure.
int FakeDos::hello(uint16_t area_length, port::FarPtr area, const std::string& token,
                   uint8_t station, uint16_t version) {
    const bridge::SipKey key = bridge::token_key(token);
    bridge::Hello h{version, area, area_length, station, {}};
    // NWLINK's nonce varies with the clock, a new one for each hello sent;
    // here each hello's is its own.
    const auto send_hello = [&] {
        // The nonce changes in h itself, so the session key is derived from the latest hello, and
        // a WELCOME to an earlier one fails its signature check.
        h.nonce.fill(++hellos_);
        return channel_->send(FrameType::Hello, bridge::sign_payload(key, FrameType::Hello,
                                                                     bridge::hello_payload(h), 0));
    };
    if (!send_hello()) return -1;
    // The WELCOME is checked with the key its nonce gives; anything else
    // before it belongs to the session going on, if any. On a lossy link
    // the hello goes again when the WELCOME or one of its WRITEs is lost.
    const auto wait = channel_->lossy() ? kSendAgain : 2s;
    for (unsigned again = 0;;) {
        LinkChannel::Received in = channel_->receive(wait);
        if (in.status == LinkChannel::Status::Timeout && channel_->lossy() &&
            ++again < kHelloTries) {
            if (!send_hello()) return -1;
            continue;
        }
        if (in.status != LinkChannel::Status::Ok) return -1;
        const auto& p = in.frame.payload;
        if (in.frame.type != FrameType::Welcome || p.size() != bridge::kWelcomeSize + 12) continue;
        const std::optional<bridge::Welcome> welcome =
            bridge::parse_welcome(std::span(p).first(bridge::kWelcomeSize));
        if (!welcome) return -1;
        const bridge::SipKey k = bridge::session_key(key, h.nonce, welcome->nonce);
        const std::optional<uint32_t> seq = bridge::check_signature(k, in.frame.type, p);
        // A host with another token cannot sign with our key, so a refusal counts even when its
        // signature fails. The session is then left as it was.
        if (!seq) {
            if (welcome->refused) return 1;
            continue;
        }
        session = k;
        // Must precede the WRITEs, which arrive through link and are checked under the new
        // session.
        link->begin_session(k, *seq);
        presents = welcome->presents;
        welcome_writes = welcome->writes;
        if (welcome->refused) return 1;
        unsigned applied = 0;
        while (applied < welcome->writes) {
            LinkChannel::Received w = link->receive(channel_->lossy() ? kSendAgain : 5s);
            // A timeout or stray frame abandons this round. On a lossy link a new hello then
            // starts over, with applied back at zero.
            if (w.status != LinkChannel::Status::Ok || w.frame.type != FrameType::Write) break;
            const auto& wp = w.frame.payload;
            if (wp[0] != 0) return -1;  // the resident has made no call yet
            put(port::FarPtr{static_cast<uint16_t>(wp[1] | wp[2] << 8),
                             static_cast<uint16_t>(wp[3] | wp[4] << 8)},
                std::vector<uint8_t>(wp.begin() + 5, wp.end()));
            ++applied;
        }
        if (applied == welcome->writes) return 0;
        if (!channel_->lossy() || ++again >= kHelloTries || !send_hello()) return -1;
    }
}

FakeDos::Answer FakeDos::call(bridge::CallKind kind, port::Registers r, uint16_t module,
                              uint16_t function) {
    Answer out;
    // Built once, so a resent CALL keeps the same sequence number and its answer still matches.
    bridge::Call c{kind, r, {0, module, function}, ++sequence_, send_along};
    if (!link->send(FrameType::Call, bridge::call_payload(c))) return out;
    for (unsigned again = 0;;) {
        LinkChannel::Received in = link->receive(link->lossy() ? kSendAgain : 10s);
        if (in.status == LinkChannel::Status::Timeout && link->lossy() && ++again < kCallTries) {
            if (!link->send(FrameType::Call, bridge::call_payload(c))) return out;
            continue;
        }
        if (in.status != LinkChannel::Status::Ok) return out;
        const auto& p = in.frame.payload;
        // Words come low byte first: 0x34 then 0x12 gives 0x1234. Byte 0 of a READ or WRITE is the
        // call's tag.
        const auto word = [&p](std::size_t i) {
            return static_cast<uint16_t>(p[i] | p[i + 1] << 8);
        };
        switch (in.frame.type) {
            case FrameType::Read: {
                ++out.reads;
                const port::FarPtr from{word(1), word(3)};
                const uint16_t length = word(5);
                last_read_tag = p[0];
                // A hook returning false withholds the DATA, though the read is already counted
                // and its tag recorded.
                if (on_read && !on_read(from, length)) break;
                std::vector<uint8_t> data{p[0]};
                const std::vector<uint8_t> bytes = get(from, length);
                data.insert(data.end(), bytes.begin(), bytes.end());
                link->send(FrameType::Data, data);
                break;
            }
            case FrameType::Write:
                if (p[0] != sequence_) break;  // of a call given up on
                ++out.writes;
                put(port::FarPtr{word(1), word(3)}, std::vector<uint8_t>(p.begin() + 5, p.end()));
                break;
            case FrameType::Answer: {
                const std::optional<bridge::Answer> a = bridge::parse_answer(p);
                if (!a) return out;
                if (a->sequence != sequence_) break;  // a late answer to an earlier call
                take_answer(*a, out);
                return out;
            }
            // Any other frame ends the call unanswered, keeping the counts so far.
            default: return out;
        }
    }
}

// The answer's registers, and the call's last changes it carries, after its
// WRITEs, as NWLINK applies them.
void FakeDos::take_answer(const bridge::Answer& a, Answer& out) {
    out.answered = true;
    out.status = a.status;
    out.regs = a.regs;
    out.writes_announced = a.writes;
    for (const bridge::SentMemory& m : a.changes) {
        put(m.at, m.bytes);
        // Counts bytes, not ranges: changes of 4 and 10 bytes add 14.
        out.carried += static_cast<unsigned>(m.bytes.size());
    }
}

}  // namespace nwtest
