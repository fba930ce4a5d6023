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
constexpr unsigned kHelloTries = 15, kCallTries = 46;

port::Registers regs() { return port::Registers{}; }
bool carry(const port::Registers& r) { return (r.flags & port::FLAG_CARRY) != 0; }

FakeDos::FakeDos(ws::World world, std::chrono::milliseconds reply_timeout,
                 std::chrono::milliseconds watchdog) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    link_ = std::make_unique<LinkChannel>(fds[0]);
    raw_fd_ = ::dup(fds[0]);
    link = link_.get();
    log_ = ::open_memstream(&log_text_, &log_size_);
    bridge::ServeOptions options;
    options.log = log_;
    options.reply_timeout = reply_timeout;
    options.watchdog = watchdog;
    options.hello_timeout = std::chrono::seconds(5);
    options.token = kToken;
    host_ = std::thread([this, fd = fds[1], options, w = std::move(world)]() mutable {
        LinkChannel host_end(fd);
        result_ = bridge::serve_link(host_end, std::move(w), options);
    });
}

FakeDos::FakeDos(std::unique_ptr<bridge::FrameLink> dos_end) : link_(std::move(dos_end)) {
    link = link_.get();
}

FakeDos::~FakeDos() {
    close();
    if (log_) std::fclose(log_);
    std::free(log_text_);
}

bridge::ServeResult FakeDos::close() {
    if (!closed_) {
        closed_ = true;
        link_.reset();
        link = nullptr;
        if (raw_fd_ >= 0) ::close(raw_fd_);
        if (host_.joinable()) host_.join();
    }
    return result_;
}

std::string FakeDos::host_log() {
    if (!log_) return {};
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

int FakeDos::hello(uint16_t area_length, port::FarPtr area, const std::string& token,
                   uint8_t station) {
    bridge::Hello h{bridge::kProtocolVersion, area, area_length, token, station};
    if (!link->send(FrameType::Hello, bridge::hello_payload(h))) return -1;
    for (unsigned again = 0;;) {
        LinkChannel::Received in = link->receive(link->lossy() ? kSendAgain : 5s);
        if (in.status == LinkChannel::Status::Timeout && link->lossy() && ++again < kHelloTries) {
            if (!link->send(FrameType::Hello, bridge::hello_payload(h))) return -1;
            continue;
        }
        if (in.status != LinkChannel::Status::Ok) return -1;
        if (in.frame.type == FrameType::Welcome) {
            if (in.frame.payload.size() != bridge::kWelcomeSize) return -1;
            presents = in.frame.payload[3];
            welcome_writes = static_cast<unsigned>(in.frame.payload[4] | in.frame.payload[5] << 8);
            return in.frame.payload[2];
        }
        if (in.frame.type != FrameType::Write) return -1;
        const auto& p = in.frame.payload;
        if (p[0] != 0) return -1;  // the resident has made no call yet
        put(port::FarPtr{static_cast<uint16_t>(p[1] | p[2] << 8),
                         static_cast<uint16_t>(p[3] | p[4] << 8)},
            std::vector<uint8_t>(p.begin() + 5, p.end()));
    }
}

FakeDos::Answer FakeDos::call(bridge::CallKind kind, port::Registers r, uint16_t module,
                              uint16_t function) {
    Answer out;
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
        const auto word = [&p](std::size_t i) {
            return static_cast<uint16_t>(p[i] | p[i + 1] << 8);
        };
        switch (in.frame.type) {
            case FrameType::Read: {
                ++out.reads;
                const port::FarPtr from{word(1), word(3)};
                const uint16_t length = word(5);
                last_read_tag = p[0];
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
            case FrameType::Answer:
                if (p[1] != sequence_) break;  // a late answer to an earlier call
                out.answered = true;
                out.status = static_cast<bridge::AnswerStatus>(p[0]);
                out.regs = bridge::get_registers(std::span(p).subspan(2));
                out.writes_announced = word(2 + bridge::kRegistersSize);
                return out;
            default: return out;
        }
    }
}

}  // namespace nwtest
