// The DOS end of the link as the resident requester keeps it, over 1 MiB of
// flat real-mode memory, with the host end served on a thread, or served
// elsewhere (nwbridge's IPX tunnel or its serial port) over a link given.
// It says hello and signs and checks every frame as NWLINK does.
#ifndef NW_TESTS_BRIDGE_FAKE_DOS_H
#define NW_TESTS_BRIDGE_FAKE_DOS_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/nwbridge/bridge_server.h"
#include "tools/nwbridge/link_channel.h"
#include "tools/nwbridge/link_frame.h"
#include "tools/nwbridge/signed_link.h"

namespace nwtest {

inline constexpr port::FarPtr kArea{0x0000, 0x9000};
// The token the host end is started with.
inline constexpr const char* kToken = "5F0C83A1D94E27B6C0A8F3E1B2D47C95";

class FakeDos {
public:
    struct Answer {
        bool answered = false;
        bridge::AnswerStatus status = bridge::AnswerStatus::Failed;
        port::Registers regs{};
        unsigned reads = 0, writes = 0;  // frames this call took
        unsigned writes_announced = 0;   // what the ANSWER said it sent
        unsigned carried = 0;            // bytes of changes the ANSWER carried
    };

    // Serves `world` on a thread; the host waits `reply_timeout` for each DATA
    // and switches the station off after `watchdog` of silence (0: never);
    // `adjust` changes the host's other options before it starts.
    explicit FakeDos(nwworld::World world,
                     std::chrono::milliseconds reply_timeout = std::chrono::seconds(5),
                     std::chrono::milliseconds watchdog = std::chrono::milliseconds(0),
                     const std::function<void(bridge::ServeOptions&)>& adjust = {});
    // A station whose host is served elsewhere, over its end of the link.
    // On a lossy link a HELLO or CALL without an answer goes again, as
    // NWLINK sends it again.
    explicit FakeDos(std::unique_ptr<bridge::FrameLink> dos_end);
    ~FakeDos();

    // Sends HELLO signed with `token` (on a lossy link again, with a new
    // nonce, while nothing comes), takes the WELCOME and applies the
    // writes after it: its status byte, or -1 when none came. A refusal
    // that does not pass the check (the host did not know the token) is 1
    // too: NWLINK says the host refused it once its time is out.
    int hello(uint16_t area_length = 1024, port::FarPtr area = kArea,
              const std::string& token = kToken, uint8_t station = 0,
              uint16_t version = bridge::kProtocolVersion);
    Answer call(bridge::CallKind kind, port::Registers regs, uint16_t module = 0,
                uint16_t function = 0);
    Answer int21(port::Registers regs) { return call(bridge::CallKind::Int21, regs); }
    // Says it is there between calls, as NWLINK does while idle.
    bool keepalive();
    // Ends the link and waits for the host; what it reported (served
    // elsewhere: nothing, the station just falls silent).
    bridge::ServeResult close();
    std::string host_log();
    // Bytes straight onto the link, framed or not.
    void send_raw(const std::vector<uint8_t>& bytes);
    // From now on nothing sent to DOS arrives: the host's sends fail.
    void stop_taking();
    // A whole frame signed with this session's key under `sequence`, for send_raw.
    std::vector<uint8_t> signed_frame(bridge::FrameType type, std::span<const uint8_t> payload,
                                      uint32_t sequence) const;

    uint8_t* at(port::FarPtr p) { return &memory[(uint32_t{p.segment} << 4) + p.offset]; }
    void put(port::FarPtr p, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> get(port::FarPtr p, std::size_t length);

    std::vector<uint8_t> memory = std::vector<uint8_t>(0x100000, 0);
    // The link as NWLINK uses it: every frame signed and checked.
    bridge::SignedLink* link = nullptr;
    bridge::SipKey session{};  // the key of the session the last WELCOME began
    // Frames from DOS the host found good so far (ServeOptions::on_heard).
    std::atomic<unsigned> heard{0};
    uint8_t presents = 0;  // what WELCOME said
    unsigned welcome_writes = 0;
    // Before each READ is answered; returning false leaves it unanswered.
    std::function<bool(port::FarPtr, uint16_t)> on_read;
    uint8_t last_read_tag = 0;  // of the READ on_read is asked about
    // Memory sent along with the next calls, as NWLINK sends a request.
    std::vector<bridge::SentMemory> send_along;

private:
    void take_answer(const bridge::Answer& a, Answer& out);

    // The link's bytes as they travel, and the signing end over them.
    std::unique_ptr<bridge::FrameLink> channel_;
    std::unique_ptr<bridge::SignedLink> link_;
    uint8_t hellos_ = 0;
    std::thread host_;
    bridge::ServeResult result_;
    char* log_text_ = nullptr;
    std::size_t log_size_ = 0;
    std::FILE* log_ = nullptr;
    bool closed_ = false;
    uint8_t sequence_ = 0;
    int raw_fd_ = -1;
};

port::Registers regs();
bool carry(const port::Registers& r);

}  // namespace nwtest

#endif
