// A requester that answers the library from a script written in the test.
//
// It always answers detection (INT 2Fh 7A20h, the VLM probe, INT 21h DCh),
// the country call and the shell's two table calls for the requester kind
// the test chooses, and hands every other call to the test's own handlers.
//
// Built with a Route, it also plays the server side for the service tests:
// NCP requests are recorded byte for byte; function 23/17 (or the VLM's
// connection information item 8) is answered with the chosen version, every
// other NCP request with the next canned reply; handle conversion and the
// DOS close are answered and recorded. Each of these calls is also logged as
// one word, in order, so that tests can check sequences.
#ifndef NW_TESTS_SUPPORT_SCRIPTED_REQUESTER_H
#define NW_TESTS_SUPPORT_SCRIPTED_REQUESTER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "client/nwclient.h"
#include "tests/support/scripted_machine.h"

namespace nwtest {

using Bytes = std::vector<uint8_t>;

// What the VLM probe answers when the test makes it fail.
inline constexpr uint16_t kScriptedProbeFailure = 0x8800;

struct NcpRequest {
    uint16_t connection = 0;  // shell: the preferred connection; VLM: the handle
    uint8_t function = 0;
    Bytes bytes;
    std::vector<uint16_t> fragment_lengths;  // VLM route only: the list as handed over
};

struct CannedReply {
    uint8_t completion = 0;
    Bytes data;
};

// The requester a service test runs on: the shell alone, or the VLM
// requester without a shell interface.
enum class Route { Shell, Vlm };

class ScriptedRequester {
public:
    using VlmHandler = std::function<void(port::Registers&, uint16_t module, uint16_t function)>;

    // Detection and the tables only; the test runs detection (detect()).
    ScriptedRequester();
    // The server side too, on this route; the library is initialised and
    // the calls that made are forgotten. Shell slot 1 is in use.
    explicit ScriptedRequester(Route route);
    ~ScriptedRequester();
    ScriptedRequester(const ScriptedRequester&) = delete;
    ScriptedRequester& operator=(const ScriptedRequester&) = delete;

    // --- The requester kind and detection ---
    bool vlm = false;
    bool probe_ok = true;
    bool shell = false;
    uint16_t country = 1;
    bool country_fails = false;
    port::FarPtr entry{0x0100, 0x7000};
    // The shell's tables, each an allocation of exactly its own size, so that
    // a read past the end shows under the sanitizers.
    std::vector<uint8_t> conn_table = std::vector<uint8_t>(8 * 32);
    std::vector<uint8_t> name_table = std::vector<uint8_t>(8 * 48);
    uint16_t conn_table_error = 0;  // nonzero: AX=EF03h sets carry with this AX

    ScriptedMachine::Handler shell_call;  // every INT 21h call not answered here
    VlmHandler vlm_call;                  // every far call not answered here

    // --- The server side (with a Route) ---
    Route route = Route::Shell;
    // What function 23/17 (shell) or VLM connection information 8 reports.
    uint8_t major_version = 3;
    uint8_t minor_version = 11;
    uint8_t version_completion = 0;        // nonzero: the version request fails
    Bytes version_record;                  // when set, the whole 23/17 reply instead
    unsigned fail_only_version_query = 0;  // nonzero: version_completion hits only that nth query

    std::deque<CannedReply> replies;  // for NCP requests other than 23/17
    std::vector<NcpRequest> requests;
    // One word per call: "version", "23/7C", "66", "convert", "dos-close 5", ...
    std::vector<std::string> events;

    // Handle conversion: the record the library handed over and the answer.
    Bytes convert_record;
    uint16_t convert_dos_handle = 7;
    uint16_t convert_error = 0;  // nonzero: carry set with this AX (shell), or this AX (VLM)
    std::function<void()> on_convert;

    std::vector<uint16_t> dos_closed;
    uint16_t dos_close_error = 0;

    // Answers of the VLM connection information calls (module 0x10): dx of
    // function 7 for items other than the version, bx of function 0x10.
    uint16_t vlm_info_dx = 0;
    uint16_t vlm_info_bx = 0;
    uint16_t vlm_info_error = 0;

    ScriptedMachine machine;

    // Runs detection and forgets the calls it made.
    void detect();
    // Shell slot n (1 to 8): its in-use byte and its server name.
    void set_slot(int n, uint8_t in_use, const char* name);
    std::vector<Call> calls_of(Call::Kind kind) const;

private:
    void install();
    void int21(port::Registers& r);
    void int2f(port::Registers& r);
    void far_call(port::Registers& r, uint16_t module, uint16_t function);
    bool serve_int21(port::Registers& r);
    bool serve_far_call(port::Registers& r, uint16_t module, uint16_t function);
    CannedReply answer(uint16_t connection, uint8_t function, const Bytes& request);
    uint8_t version_query_completion();

    bool serves_ = false;
    uint16_t preferred_ = 0;
    unsigned version_queries_ = 0;
};

// Bytes of program memory behind a far pointer.
Bytes bytes_at(port::FarPtr p, std::size_t n);
Bytes bytes_of(const void* p, std::size_t n);
template <typename T>
Bytes bytes_of(const T& value) {
    return bytes_of(&value, sizeof(T));
}
// A string's bytes without its terminator.
Bytes text(const std::string& s);
Bytes concat(std::initializer_list<Bytes> parts);

}  // namespace nwtest

#endif
