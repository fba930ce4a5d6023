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

namespace ws {

struct World;

// "23/124 service queue job" for a request; `request` is what follows the function byte.
std::string request_name(uint8_t function, std::span<const uint8_t> request);
// "no queue job" for 0xD5; "unknown" for a code without a name.
const char* completion_name(uint8_t completion);

// The line for one refused request, without the program's name.
std::string refusal_line(uint8_t function, std::span<const uint8_t> request, uint8_t completion);

// Prints refusal_line under the program's name when NWLOG asks for it.
void log_refusal(uint8_t function, std::span<const uint8_t> request, uint8_t completion);

// Requests answered by a server in this station's run (begin_run_log sets
// it back to 0). A station's run is one thread: nwbridge serves several
// stations at once, a thread each.
extern thread_local constinit std::size_t answered_requests;

// What log_answer says of the run's first answer (on the demo world, that
// it is one) and of a refusal.
void log_notable_answer(uint8_t function, std::span<const uint8_t> request, uint8_t completion);

// Every request a server answered: counted for the run's end, and a refusal logged.
inline void log_answer(uint8_t function, std::span<const uint8_t> request, uint8_t completion) {
    if (++answered_requests == 1 || completion != 0) log_notable_answer(function, request, completion);
}

// The line for a run in which no request reached a server, without the
// program's name: the requester and the connections of `world`.
std::string no_request_line(const World& world);

// With NWLOG, a DOS call on a local file that the host refused, with the
// system's reason: "DOS create printq.out refused: Permission denied".
void log_local_file_refusal(const char* call, const std::string& path, int error);

// What a run that asked for a key after standard input had ended says.
inline constexpr const char* kNoKeyLine = "no key was typed: standard input ended";

// A station's run begins, on the built-in demo world or not, and ends: at
// the end, with NWLOG, kNoKeyLine when a key was asked for and none came
// (the program stopped there), otherwise no_request_line when nothing
// reached a server.
void begin_run_log(bool demo_world);
void log_run_end(const World& world, bool key_input_ended);

}  // namespace ws

#endif
