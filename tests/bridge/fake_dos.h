// The DOS end of the link as the resident requester keeps it, over 1 MiB of
// flat real-mode memory, with the host end served on a thread, or served
// elsewhere (nwbridge's IPX tunnel or its serial port) over a link given.
#ifndef NW_TESTS_BRIDGE_FAKE_DOS_H
#define NW_TESTS_BRIDGE_FAKE_DOS_H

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
    };

    // Serves `world` on a thread; the host waits `reply_timeout` for each DATA
    // and switches the station off after `watchdog` of silence (0: never).
    explicit FakeDos(ws::World world,
                     std::chrono::milliseconds reply_timeout = std::chrono::seconds(5),
                     std::chrono::milliseconds watchdog = std::chrono::milliseconds(0));
    // A station whose host is served elsewhere, over its end of the link.
    // On a lossy link a HELLO or CALL without an answer goes again, as
    // NWLINK sends it again.
    explicit FakeDos(std::unique_ptr<bridge::FrameLink> dos_end);
    ~FakeDos();

    // Sends HELLO and applies the writes until WELCOME; its status byte, or -1.
    int hello(uint16_t area_length = 1024, port::FarPtr area = kArea,
              const std::string& token = kToken, uint8_t station = 0);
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

    uint8_t* at(port::FarPtr p) { return &memory[(uint32_t{p.segment} << 4) + p.offset]; }
    void put(port::FarPtr p, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> get(port::FarPtr p, std::size_t length);

    std::vector<uint8_t> memory = std::vector<uint8_t>(0x100000, 0);
    bridge::FrameLink* link = nullptr;
    uint8_t presents = 0;  // what WELCOME said
    unsigned welcome_writes = 0;
    // Before each READ is answered; returning false leaves it unanswered.
    std::function<bool(port::FarPtr, uint16_t)> on_read;
    uint8_t last_read_tag = 0;  // of the READ on_read is asked about
    // Memory sent along with the next calls, as NWLINK sends a request.
    std::vector<bridge::SentMemory> send_along;

private:
    std::unique_ptr<bridge::FrameLink> link_;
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
