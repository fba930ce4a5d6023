/*
 * Decides whether a call that came over the link may be run on the host, and keeps the set of
 * handle numbers that the decision rests on. refusal judges a call before it is served;
 * note_served then updates ServedHandles from the answer, so the next file call is judged by what
 * earlier calls opened and closed. For a refused call, refused_registers builds the answer from
 * the caller's own registers and the Refusal.
 */
#include "tools/nwbridge/link_calls.h"

#include <cstdio>

namespace bridge {

namespace {

uint8_t high(uint16_t w) { return static_cast<uint8_t>(w >> 8); }
bool carry(const port::Registers& r) { return (r.flags & port::FLAG_CARRY) != 0; }

std::string describe_int21(const port::Registers& r) {
    char text[48];
    std::snprintf(text, sizeof text, "INT 21h AH=%02Xh", high(r.ax));
    return text;
}

constexpr uint16_t kVlmFiles = 0x40;
constexpr uint16_t kVlmOpenHandle = 4;

}  // namespace

std::optional<Refusal> refusal(const Call& call, const ServedHandles& handles, uint8_t presents) {
    const port::Registers& r = call.regs;
    switch (call.kind) {
        case CallKind::Int21:
            switch (high(r.ax)) {
                case 0xDC:
                case 0xEF:
                case 0xF0:
                case 0xF2:
                case 0xB4:
                    if (presents & kPresentsShell) return std::nullopt;
                    return Refusal{kInvalidFunction,
                                   describe_int21(r) + " without the shell interface"};
                case 0x3E:
                case 0x3F:
                case 0x40:
                case 0x42:
                    // The set has 10000h bits, one for each value BX can take, so the test cannot
                    // go out of range. With BX=5, AH=3Fh passes once note_served has set bit 5 and
                    // until 3Eh or 4Ch clears it.
                    if (handles.open.test(r.bx)) return std::nullopt;
                    return Refusal{kInvalidHandle,
                                   describe_int21(r) + " on handle " + std::to_string(r.bx) +
                                       ", not a server file the host handed out"};
                case 0x4C: return std::nullopt;
                default:
                    return Refusal{kInvalidFunction,
                                   describe_int21(r) + ", which the resident does not forward"};
            }
        case CallKind::Int2f:
            if (r.ax == 0x7A20 && r.bx == 0 && (presents & kPresentsVlm)) return std::nullopt;
            {
                char text[64];
                std::snprintf(text, sizeof text,
                              "INT 2Fh AX=%04Xh BX=%04Xh, which the resident does not forward",
                              r.ax, r.bx);
                return Refusal{kInvalidFunction, text};
            }
        case CallKind::FarCall:
            if (presents & kPresentsVlm) return std::nullopt;
            return Refusal{kInvalidFunction, "a VLM far call without the VLM interface"};
    }
    // parse_call lets through just the three kinds above, so this is for a Call filled in some
    // other way.
    return Refusal{kInvalidFunction, "a call of unknown kind"};
}

void note_served(const Call& call, const port::Registers& answer, ServedHandles& handles) {
    const port::Registers& r = call.regs;
    switch (call.kind) {
        case CallKind::Int21:
            // The new handle comes from the answer's AX, while a closed one is named by the
            // request's BX. With carry set the set stays as it was, so a handle whose close failed
            // can still be used.
            if (high(r.ax) == 0xB4 && !carry(answer)) handles.open.set(answer.ax);
            if (high(r.ax) == 0x3E && !carry(answer)) handles.open.reset(r.bx);
            if (high(r.ax) == 0x4C) handles.open.reset();
            return;
        case CallKind::FarCall:
            // Far calls report success as AX=0 rather than by carry, and give the handle in BX.
            if (call.words[1] == kVlmFiles && call.words[2] == kVlmOpenHandle && answer.ax == 0)
                handles.open.set(answer.bx);
            return;
        case CallKind::Int2f: return;
    }
}

port::Registers refused_registers(const Call& call, const Refusal& refusal) {
    // Starting from the caller's registers leaves all but AX and the carry flag as DOS sent them.
    port::Registers r = call.regs;
    r.ax = refusal.error;
    r.flags = static_cast<uint16_t>(r.flags | port::FLAG_CARRY);
    return r;
}

}  // namespace bridge
