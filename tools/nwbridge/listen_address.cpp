/*
 * Turns the text after a fixed loopback prefix into a port number and refuses everything else.
 */
#include "tools/nwbridge/listen_address.h"

namespace bridge {

std::optional<uint16_t> parse_listen_address(const std::string& text) {
    const std::string host = "127.0.0.1:";
    if (text.compare(0, host.size(), host) != 0) return std::nullopt;
    const std::string digits = text.substr(host.size());
    // Five digits reach at most 99999, so the sum cannot wrap before the 65535 test.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port > 65535) return std::nullopt;
    return static_cast<uint16_t>(port);
}

}  // namespace bridge
