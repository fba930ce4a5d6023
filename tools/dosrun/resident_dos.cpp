/*
 * Answers the INT 21h functions a resident program needs and hands the others to the machine
 * behind it. int21 chooses by AH; a call on a handle is looked up among the NUL handles first, and
 * reaches the machine only if it is not one of them. The current PSP and the paragraphs kept are
 * set afresh by start, which has to come before each program's run.
 */
#include "tools/dosrun/resident_dos.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "port/dos_errors.h"

namespace dosrun {

namespace {

constexpr std::size_t kLongestText = 0xFFFF;
constexpr uint16_t kFirstNulHandle = 19;
constexpr uint16_t kLowestNulHandle = 5;

uint8_t high(uint16_t w) { return static_cast<uint8_t>(w >> 8); }

void set_carry(port::Registers& r, bool carry) {
    r.flags =
        static_cast<uint16_t>(carry ? r.flags | port::FLAG_CARRY : r.flags & ~port::FLAG_CARRY);
}

void fail(port::Registers& r, uint16_t error) {
    r.ax = error;
    set_carry(r, true);
}

}  // namespace

ResidentDos::ResidentDos(ws::Machine& machine, ws::ConventionalMemory& memory)
    : machine_(machine), memory_(memory) {}

void ResidentDos::start(uint16_t psp) {
    psp_ = psp;
    kept_.reset();
}

void ResidentDos::int21(port::Registers& r) {
    switch (high(r.ax)) {
        case 0x09: return print(r);
        case 0x25: return vector(r, true);
        case 0x35: return vector(r, false);
        case 0x31:
            // Stored before on_stay is called, so the callback can already read kept().
            kept_ = r.dx;
            if (on_stay) on_stay(r.ax & 0xFF);
            return;
        case 0x3D: return open(r);
        case 0x49: set_carry(r, false); return;
        case 0x62: r.bx = psp_; return;
        case 0x00:  // the old way to end, status 0
            // AX is rewritten because the machine is to see an ordinary 4Ch, with AL = 0 as the
            // status.
            r.ax = 0x4C00;
            [[fallthrough]];
        case 0x4C:
            nul_open_.reset();  // DOS closes the program's handles
            break;
        default:
            if (nul_handle_call(r)) return;
            break;
    }
    machine_.int21(r);
}

void ResidentDos::vector(port::Registers& r, bool set) {
    // Four bytes a vector, offset before segment, low byte first: AL = 21h is the entry at 84h.
    uint8_t* at = memory_.linear() + std::size_t{static_cast<uint8_t>(r.ax)} * 4;
    if (set) {
        at[0] = static_cast<uint8_t>(r.dx);
        at[1] = static_cast<uint8_t>(r.dx >> 8);
        at[2] = static_cast<uint8_t>(r.ds);
        at[3] = static_cast<uint8_t>(r.ds >> 8);
        return;
    }
    r.bx = static_cast<uint16_t>(at[0] | at[1] << 8);
    r.es = static_cast<uint16_t>(at[2] | at[3] << 8);
}

// The text as 40h on handle 1 writes it; AL = '$' afterwards, as DOS leaves it.
void ResidentDos::print(port::Registers& r) {
    const uint8_t* text = memory_.resolve(port::FarPtr{r.dx, r.ds}, 1);
    // The search stops at the end of the segment: DX = FFF0h leaves 16 bytes. With DX = 0 the room
    // would be 10000h, which CX would hold as 0, so kLongestText caps it. Without a '$' everything
    // up to that bound is written.
    const std::size_t room = std::size_t{0x10000} - r.dx;
    const uint8_t* end = text ? std::find(text, text + std::min(room, kLongestText), '$') : text;
    // A copy, so that the program's BX, CX and flags come back as they were.
    port::Registers w = r;
    w.ax = 0x4000;
    w.bx = 1;
    w.cx = static_cast<uint16_t>(end - text);
    // Skipped for an empty text, since DOS takes a 40h of zero bytes as a request to cut the file
    // off there.
    if (w.cx != 0) machine_.int21(w);
    r.ax = static_cast<uint16_t>((r.ax & 0xFF00) | '$');
}

void ResidentDos::open(port::Registers& r) {
    const std::optional<std::vector<uint8_t>> name =
        memory_.read_string(port::FarPtr{r.dx, r.ds}, 128);
    std::string text = name ? std::string(name->begin(), name->end()) : std::string();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Only the bare name counts, in either case; a name with a path, or one that could not be
    // read, goes to the machine.
    if (text != "NUL") return machine_.int21(r);
    for (uint16_t h = kFirstNulHandle; h >= kLowestNulHandle; --h) {
        if (nul_open_[h]) continue;
        nul_open_[h] = true;
        r.ax = h;
        set_carry(r, false);
        return;
    }
    fail(r, port::DOS_TOO_MANY_OPEN_FILES);
}

// 3Eh, 3Fh, 40h and 42h on a NUL handle: closed, nothing read, all written,
// at 0. False for any other call.
bool ResidentDos::nul_handle_call(port::Registers& r) {
    const uint8_t function = high(r.ax);
    if (function != 0x3E && function != 0x3F && function != 0x40 && function != 0x42) return false;
    // The range is tested first because nul_open_ has only kNulHandles bits.
    if (r.bx >= kNulHandles || !nul_open_[r.bx]) return false;
    if (function == 0x3E) nul_open_[r.bx] = false;
    // AX is the count for 40h, so a write of 200h bytes reports 200h; 0 from 3Fh reads as end of
    // file.
    r.ax = function == 0x40 ? r.cx : 0;
    if (function == 0x42) r.dx = 0;
    set_carry(r, false);
    return true;
}

}  // namespace dosrun
