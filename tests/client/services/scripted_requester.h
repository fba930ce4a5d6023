// A requester written for the service tests: the shell or the VLM requester
// answering from a script. NCP requests are recorded byte for byte; function
// 23/17 is answered with a version record of the chosen version, every other
// NCP request with the next canned reply. Each call the library makes is
// also logged as one word, in order, so tests can check sequences.
#ifndef NW_TESTS_CLIENT_SERVICES_SCRIPTED_REQUESTER_H
#define NW_TESTS_CLIENT_SERVICES_SCRIPTED_REQUESTER_H

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "client/nwclient.h"
#include "tests/support/scripted_machine.h"

namespace svctest {

using Bytes = std::vector<uint8_t>;

struct NcpRequest {
    uint16_t connection = 0;  // shell: the preferred connection; VLM: the handle
    uint8_t function = 0;
    Bytes bytes;
    std::vector<uint16_t> fragmentLengths;  // VLM route only: the list as handed over
};

struct CannedReply {
    uint8_t completion = 0;
    Bytes data;
};

enum class Route { Shell, Vlm };

class ScriptedRequester {
public:
    explicit ScriptedRequester(Route route);
    ~ScriptedRequester();

    Route route;
    // What function 23/17 (shell) or VLM connection information 8 reports.
    uint8_t majorVersion = 3;
    uint8_t minorVersion = 11;
    uint8_t versionCompletion = 0;  // nonzero: the version request fails
    Bytes versionRecord;            // when set, the whole 23/17 reply instead
    unsigned failOnlyVersionQuery = 0;  // nonzero: versionCompletion hits only that nth query

    std::deque<CannedReply> replies;  // for NCP requests other than 23/17
    std::vector<NcpRequest> requests;
    // One word per call: "version", "23/7C", "66", "convert", "dos-close 5", ...
    std::vector<std::string> events;

    // Shell connection table, 8 entries of 32 bytes; slot 1 in use by default.
    std::array<uint8_t, 256> connectionTable{};

    // Handle conversion: the record the library handed over and the answer.
    Bytes convertRecord;
    uint16_t convertDosHandle = 7;
    uint16_t convertError = 0;  // nonzero: carry set with this AX (shell), or this AX (VLM)
    std::function<void()> onConvert;

    std::vector<uint16_t> dosClosed;
    uint16_t dosCloseError = 0;

    // Answers of the VLM connection information calls (module 0x10): dx of
    // function 7 for items other than the version, bx of function 0x10.
    uint16_t vlmInfoDx = 0;
    uint16_t vlmInfoBx = 0;
    uint16_t vlmInfoError = 0;

    uint16_t connectionTableError = 0;  // nonzero: AX=EF03h sets carry with this AX

    nwtest::ScriptedMachine machine;

    std::vector<nwtest::Call> farCalls() const;

private:
    void int21(port::Registers& r);
    void int2f(port::Registers& r);
    void farCall(port::Registers& r, uint16_t module, uint16_t function);
    CannedReply answer(uint16_t connection, uint8_t function, const Bytes& request);

    uint8_t versionQueryCompletion();

    uint16_t preferred_ = 0;
    unsigned versionQueries_ = 0;
};

Bytes readFar(FarPointer p, size_t n);
Bytes bytesOf(const void* p, size_t n);
template <typename T>
Bytes bytesOf(const T& value) {
    return bytesOf(&value, sizeof(T));
}
// A string's bytes without its terminator.
Bytes text(const std::string& s);
Bytes concat(std::initializer_list<Bytes> parts);

}  // namespace svctest

#endif
