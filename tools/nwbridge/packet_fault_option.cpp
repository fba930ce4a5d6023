/*
 * Turns one WHAT:N text into a packet number in the matching field of a PacketFaults, leaving the
 * other fields alone so that several options add up.
 */
#include "tools/nwbridge/packet_fault_option.h"

namespace nwbridge {

bool parse_packet_fault(const std::string& text, bridge::PacketFaults& f) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string what = text.substr(0, colon), number = text.substr(colon + 1);
    // Nine digits at most, 999999999, fit a 32-bit unsigned, so stoul cannot overflow.
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const auto n = static_cast<unsigned>(std::stoul(number));
    if (n == 0) return false;
    if (what == "drop-to-dos") f.drop_to_dos = n;
    else if (what == "repeat-to-dos") f.repeat_to_dos = n;
    else if (what == "drop-from-dos") f.drop_from_dos = n;
    else if (what == "repeat-from-dos") f.repeat_from_dos = n;
    else return false;
    return true;
}

}  // namespace nwbridge
