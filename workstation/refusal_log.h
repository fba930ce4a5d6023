// What the workstation says on stderr about a run; the program's own output
// does not change. A run on the built-in demo world says so once, when the
// first request reaches a server. With NWLOG set to anything but "" or "0":
// one line for every request that a file server refuses, naming the request,
// the names it asked for and the completion code; and, when a run ends
// without any request reaching a server (the client library refused every
// call itself: no requester, no connection to the server named), what the
// workstation had to offer.
#ifndef NW_WORKSTATION_REFUSAL_LOG_H
#define NW_WORKSTATION_REFUSAL_LOG_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace nwworld {
struct World;
}  // namespace nwworld

namespace ws {

// Whether NWLOG asks for these lines: set to anything but "" or "0".
bool nwlog_wanted();

// "23/124 service queue job" for a request; `request` is what follows the function byte.
std::string request_name(uint8_t function, std::span<const uint8_t> request);
// "no queue job" for 0xD5; "unknown" for a code without a name.
const char* completion_name(uint8_t completion);

// The line for one refused request, without the program's name.
std::string refusal_line(uint8_t function, std::span<const uint8_t> request, uint8_t completion);

// Prints refusal_line under the program's name when NWLOG asks for it.
void log_refusal(uint8_t function, std::span<const uint8_t> request, uint8_t completion);

// The line for a run in which no request reached a server, without the
// program's name: the requester and the connections of `world`.
std::string no_request_line(const nwworld::World& world);

// With NWLOG, a DOS call on a local file that the host refused, with the
// system's reason: "DOS create printq.out refused: Permission denied".
void log_local_file_refusal(const char* call, const std::string& path, int error);

// What a run that asked for a key after standard input had ended says.
inline constexpr const char* kNoKeyLine = "no key was typed: standard input ended";

// What one station's run says as it goes: each workstation has its own, and
// its transport reports every answer into it.
class RunLog {
public:
    // The run begins, on the built-in demo world or not.
    void begin(bool demo_world) {
        answered_ = 0;
        on_demo_world_ = demo_world;
        demo_world_said_ = false;
    }

    // Every request a server answered: counted for the run's end, and a refusal logged.
    void log_answer(uint8_t function, std::span<const uint8_t> request, uint8_t completion) {
        if (++answered_ == 1 || completion != 0) log_notable_answer(function, request, completion);
    }

    // Requests answered by a server in this run so far.
    std::size_t answered_requests() const { return answered_; }

    // The run ends: with NWLOG, kNoKeyLine when a key was asked for and
    // none came (the program stopped there), otherwise no_request_line when
    // nothing reached a server.
    void log_run_end(const nwworld::World& world, bool key_input_ended);

private:
    // What log_answer says of the run's first answer (on the demo world, that
    // it is one) and of a refusal.
    void log_notable_answer(uint8_t function, std::span<const uint8_t> request, uint8_t completion);
    void say_demo_world();

    std::size_t answered_ = 0;
    bool on_demo_world_ = false;
    bool demo_world_said_ = false;
};

}  // namespace ws

#endif
