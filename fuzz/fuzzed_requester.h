// A requester whose every answer the fuzzer chooses: the shell, the VLM
// requester or both, answering the library's interrupts and far calls with
// completion codes, register values, table contents and reply bytes taken
// from the fuzzer's input. Like a real requester it writes a reply only into
// the buffers the library names, and never more bytes than they hold.
#ifndef NW_FUZZ_FUZZED_REQUESTER_H
#define NW_FUZZ_FUZZED_REQUESTER_H

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>

#include "workstation/machine.h"

namespace nwfuzz {

enum class Route { Shell, Vlm, Both };

class FuzzedRequester : public ws::Machine {
public:
    // Installs itself as the machine the library talks to.
    FuzzedRequester(FuzzedDataProvider& in, Route route);
    ~FuzzedRequester() override;
    FuzzedRequester(const FuzzedRequester&) = delete;
    FuzzedRequester& operator=(const FuzzedRequester&) = delete;

    void int21(port::Registers& r) override;
    void int2f(port::Registers& r) override;
    void int10(port::Registers&) override {}
    void int16(port::Registers&) override {}
    void far_call(port::FarPtr entry, port::Registers& r, uint16_t first, uint16_t second,
                  uint16_t third) override;

private:
    // Mostly 0, sometimes any byte.
    uint8_t completion();
    uint16_t word_or_zero();
    // A server version, major in the low byte, minor in the high byte.
    uint16_t version();
    // Reads `length` request bytes at `at`, as a requester sends them.
    static void take_request(port::FarPtr at, uint16_t length);
    // Writes a reply of a chosen length, at most `room` bytes, at `at`.
    void give_reply(port::FarPtr at, uint16_t room);
    void vlm_ncp_request(port::Registers& r);

    FuzzedDataProvider& in_;
    Route route_;
    // The shell's connection table (8 slots of 32 bytes) and server-name
    // table (8 slots of 48 bytes).
    std::array<uint8_t, 256> connections_{};
    std::array<uint8_t, 384> names_{};
};

}  // namespace nwfuzz

#endif
