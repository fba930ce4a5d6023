/*
 * Stands in for the NetWare shell and the VLM requester by drawing each answer from the fuzzer's
 * input. The constructor fills the tables and then installs the object as the current machine, so
 * later interrupts and far calls land in int21, int2f and far_call. int2f hands out the VLM entry
 * point unless the route is Shell, and int21 stops answering shell calls when the route is Vlm.
 * Both paths read the caller's request through take_request and write replies through give_reply.
 * All draws share one provider, so changing their order changes what a saved input does.
 */
#include "fuzz/fuzzed_requester.h"

#include <cstring>
#include <vector>

#include "host_port/machine.h"

namespace nwfuzz {

namespace {

constexpr uint16_t kVlmEntryOffset = 0x0100;
constexpr uint16_t kVlmEntrySegment = 0x2000;

uint8_t* native(port::FarPtr p) { return static_cast<uint8_t*>(port::to_native(p)); }

}  // namespace

// The tables take 640 values before the first call is answered; once the input runs out, the rest
// are zero.
FuzzedRequester::FuzzedRequester(FuzzedDataProvider& in, Route route) : in_(in), route_(route) {
    for (auto& b : connections_) b = in_.ConsumeIntegral<uint8_t>();
    for (auto& b : names_) b = in_.ConsumeIntegral<uint8_t>();
    port::host::install(this);
}

FuzzedRequester::~FuzzedRequester() { port::host::install(nullptr); }

// An exhausted input yields 0 here, so later requests then succeed.
uint8_t FuzzedRequester::completion() {
    return in_.ConsumeBool() ? 0 : in_.ConsumeIntegral<uint8_t>();
}

uint16_t FuzzedRequester::word_or_zero() {
    return in_.ConsumeBool() ? 0 : in_.ConsumeIntegral<uint16_t>();
}

uint16_t FuzzedRequester::version() {
    // Major in the low byte, minor in the high byte.
    static constexpr uint16_t kVersions[] = {2 | 15 << 8, 3 | 10 << 8, 3 | 11 << 8, 4 | 0 << 8,
                                             1 | 0 << 8};
    return in_.PickValueInArray(kVersions);
}

// Copies the whole stated range and drops it, so that a wrong pointer or length shows up as a bad
// read under the address sanitizer. A zero length leaves the pointer unresolved.
void FuzzedRequester::take_request(port::FarPtr at, uint16_t length) {
    if (length == 0) return;
    std::vector<uint8_t> copy(length);
    std::memcpy(copy.data(), native(at), length);
}

// ConsumeBytes may return fewer bytes than asked when input is short, so the copy uses the
// vector's own size. Bytes past it keep what the caller had there.
void FuzzedRequester::give_reply(port::FarPtr at, uint16_t room) {
    const auto length = in_.ConsumeIntegralInRange<uint16_t>(0, room);
    const std::vector<uint8_t> bytes = in_.ConsumeBytes<uint8_t>(length);
    if (!bytes.empty()) std::memcpy(native(at), bytes.data(), bytes.size());
}

void FuzzedRequester::int2f(port::Registers& r) {
    if (r.ax != 0x7A20 || route_ == Route::Shell) return;
    // One draw in nine, and also an exhausted input, reports the requester absent.
    r.ax = in_.ConsumeIntegralInRange<uint8_t>(0, 8) == 0 ? 1 : 0;  // mostly present
    r.es = kVlmEntrySegment;
    r.bx = kVlmEntryOffset;
}

void FuzzedRequester::int21(port::Registers& r) {
    // Carry starts clear, so any path that does not go through carry_with reports success,
    // including functions not handled below.
    r.flags = static_cast<uint16_t>(r.flags & ~port::FLAG_CARRY);
    const uint8_t ah = static_cast<uint8_t>(r.ax >> 8);
    auto carry_with = [&](uint16_t ax) {
        r.flags |= port::FLAG_CARRY;
        r.ax = ax;
    };
    if (ah == 0x38) {  // country information
        if (in_.ConsumeIntegralInRange<uint8_t>(0, 16) == 0) return carry_with(2);
        r.bx = in_.ConsumeIntegral<uint16_t>();
        return;
    }
    if (ah == 0x3E) {  // close a DOS handle
        if (in_.ConsumeBool()) carry_with(in_.ConsumeIntegral<uint16_t>());
        return;
    }
    if (route_ == Route::Vlm) return;  // no shell interface answers
    if (ah == 0xDC) {
        r.cx = in_.ConsumeIntegral<uint16_t>();
        return;
    }
    if (r.ax == 0xEF03 || r.ax == 0xEF04) {
        if (in_.ConsumeIntegralInRange<uint8_t>(0, 16) == 0)
            return carry_with(in_.ConsumeIntegral<uint16_t>());
        // The caller gets a pointer into this object's own arrays, valid only while the object
        // lives.
        const port::FarPtr table =
            port::to_far(r.ax == 0xEF03 ? connections_.data() : names_.data());
        r.es = table.segment;
        r.si = table.offset;
        return;
    }
    if (ah == 0xF0) return;  // preferred connection
    if (ah == 0xF2) {        // NCP request: CX bytes at DS:SI, up to DX bytes back at ES:DI
        take_request(port::FarPtr{r.si, r.ds}, r.cx);
        const uint8_t c = completion();
        if (c == 0) {
            give_reply(port::FarPtr{r.di, r.es}, r.dx);
            // The server information reply mostly names a version that
            // decides the queue request format.
            const uint8_t* request = native(port::FarPtr{r.si, r.ds});
            // The size tests cover request byte 2 and reply bytes 48 and 49. The version is stored
            // after give_reply, so it stands even if the random reply was shorter; 3.11 is stored
            // as 3, then 11.
            if (r.cx >= 3 && request[2] == 0x11 && r.dx >= 50 && in_.ConsumeBool()) {
                const uint16_t v = version();
                native(port::FarPtr{r.di, r.es})[48] = static_cast<uint8_t>(v);
                native(port::FarPtr{r.di, r.es})[49] = static_cast<uint8_t>(v >> 8);
            }
        }
        // Only AL carries the code: AX 0xF200 with code 5 becomes 0xF205.
        r.ax = static_cast<uint16_t>((r.ax & 0xFF00) | c);
        return;
    }
    if (r.ax == 0xB400) {  // handle conversion: a 12-byte record at DS:SI
        take_request(port::FarPtr{r.si, r.ds}, 12);
        if (in_.ConsumeBool()) return carry_with(in_.ConsumeIntegral<uint16_t>());
        r.ax = in_.ConsumeIntegral<uint16_t>();
        return;
    }
}

void FuzzedRequester::vlm_ncp_request(port::Registers& r) {
    // BX request fragments listed at DS:SI, DX reply fragments at ES:DI.
    const uint8_t* list = native(port::FarPtr{r.si, r.ds});
    // Each list entry is six bytes: offset, segment and length, low byte first. Bytes 10 00 00 20
    // 05 00 name five bytes at 2000:0010.
    for (uint16_t i = 0; i < r.bx; ++i) {
        const uint8_t* f = list + 6 * i;
        take_request(port::FarPtr{static_cast<uint16_t>(f[0] | f[1] << 8),
                                  static_cast<uint16_t>(f[2] | f[3] << 8)},
                     static_cast<uint16_t>(f[4] | f[5] << 8));
    }
    const uint8_t c = completion();
    if (c == 0) {
        const uint8_t* replies = native(port::FarPtr{r.di, r.es});
        for (uint16_t i = 0; i < r.dx; ++i) {
            const uint8_t* f = replies + 6 * i;
            give_reply(port::FarPtr{static_cast<uint16_t>(f[0] | f[1] << 8),
                                    static_cast<uint16_t>(f[2] | f[3] << 8)},
                       static_cast<uint16_t>(f[4] | f[5] << 8));
        }
    }
    // A failure code goes in the low byte under 0x89, so 0xFF gives 0x89FF.
    r.ax = c == 0 ? 0 : static_cast<uint16_t>(0x8900 | c);
}

void FuzzedRequester::far_call(port::FarPtr, port::Registers& r, uint16_t, uint16_t module,
                               uint16_t function) {
    if (module == 0x20 && function == 6) return vlm_ncp_request(r);
    if (module == 0x40 && function == 4) {  // handle conversion: 36 bytes at ES:DI
        take_request(port::FarPtr{r.di, r.es}, 36);
        r.ax = word_or_zero();
        r.bx = in_.ConsumeIntegral<uint16_t>();
        return;
    }
    if (module == 0x10 && function == 0x0E) {  // server name at DS:SI to a handle
        // Reads up to the terminating zero, so an unterminated name runs past its buffer.
        const uint8_t* name = native(port::FarPtr{r.si, r.ds});
        while (*name != 0) ++name;
        r.ax =
            in_.ConsumeBool() ? 0 : (in_.ConsumeBool() ? 0x8801 : in_.ConsumeIntegral<uint16_t>());
        r.cx = in_.ConsumeIntegral<uint16_t>();
        return;
    }
    // Connection information, in-use test, lock, probe and the rest: a code
    // and register values; the version item mostly a version of a known format.
    const bool version_item = module == 0x10 && function == 7 && (r.bx >> 8) == 8;
    r.ax = word_or_zero();
    // Overwrites the BX that version_item was computed from, so that test must come first.
    r.bx = in_.ConsumeIntegral<uint16_t>();
    r.cx = in_.ConsumeIntegral<uint16_t>();
    r.dx = version_item && in_.ConsumeBool() ? version() : in_.ConsumeIntegral<uint16_t>();
}

}  // namespace nwfuzz
