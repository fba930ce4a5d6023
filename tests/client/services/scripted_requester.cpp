/*
 * Plays the network requester for the library under test, either as the DOS shell behind interrupt
 * 21h or as the VLM requester behind a far-call entry. The constructor hooks the scripted
 * machine's interrupts and far calls, and each hook answers by writing registers and the caller's
 * memory. NCP requests from both routes meet in answer(), which records them and picks the reply;
 * each route then returns the completion in its own form. Tests set the public fields before a
 * call and read the recorded requests and events afterwards.
 */
#include "tests/client/services/scripted_requester.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tests/support/reset_library.h"

namespace svctest {

namespace {

// Takes the segment first, as register pairs are written, while FarPointer is filled offset first.
uint8_t* native(uint16_t segment, uint16_t offset) {
    return static_cast<uint8_t*>(port::to_native(FarPointer{offset, segment}));
}

// Keeps the low byte only and always gives two capital digits, so event words have a fixed form
// such as "23/7C".
std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// The entry address that int2f reports for the VLM requester.
constexpr uint16_t kVlmEntryOffset = 0x0100;
constexpr uint16_t kVlmEntrySegment = 0x2000;

}  // namespace

// Copies the bytes out, so the result stays as it was when the memory changes later. All n bytes
// from p must be readable.
Bytes readFar(FarPointer p, size_t n) {
    const uint8_t* at = static_cast<const uint8_t*>(port::to_native(p));
    return Bytes(at, at + n);
}

Bytes bytesOf(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return Bytes(b, b + n);
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The hooks capture this, so the object must stay where it was built. They are installed before
// NWCALLSINIT so that whatever it asks of the machine is answered by the chosen route, and the
// library is reset before that so nothing from an earlier test remains. The call log is cleared
// last, leaving only calls the test itself causes.
ScriptedRequester::ScriptedRequester(Route r) : route(r) {
    connectionTable[0] = 0xFF;
    machine.on_int21 = [this](port::Registers& regs) { int21(regs); };
    machine.on_int2f = [this](port::Registers& regs) { int2f(regs); };
    machine.on_far_call = [this](port::Registers& regs, uint16_t, uint16_t module,
                                 uint16_t function) { farCall(regs, module, function); };
    nwtest::reset_library_state();
    NWCALLSINIT(FAR_NULL, FAR_NULL);
    machine.calls.clear();
}

// Resets the library again so that state set up against this requester does not reach the next
// test.
ScriptedRequester::~ScriptedRequester() { nwtest::reset_library_state(); }

std::vector<nwtest::Call> ScriptedRequester::farCalls() const {
    std::vector<nwtest::Call> out;
    for (const auto& c : machine.calls)
        if (c.kind == nwtest::Call::Kind::FarCall) out.push_back(c);
    return out;
}

// Version queries never use up a canned reply, so tests queue replies only for the other requests.
// When the queue is empty the answer is success with no data.
CannedReply ScriptedRequester::answer(uint16_t connection, uint8_t function,
                                      const Bytes& request) {
    requests.push_back(NcpRequest{connection, function, request, {}});
    // The first two bytes are the length, so the subfunction is the third; shorter requests are
    // logged by function number alone.
    if (function == 0x17 && request.size() >= 3 && request[2] == 0x11) {
        events.push_back("version");
        CannedReply version{versionQueryCompletion(), Bytes(128, 0)};
        version.data[48] = majorVersion;
        version.data[49] = minorVersion;
        // Replaces the data but not the completion, so a custom record can still come with a
        // failure.
        if (!versionRecord.empty()) version.data = versionRecord;
        return version;
    }
    if (function == 0x17 && request.size() >= 3)
        events.push_back("23/" + hex2(request[2]));
    else
        events.push_back(std::to_string(function));
    if (replies.empty()) return CannedReply{};
    CannedReply next = replies.front();
    replies.pop_front();
    return next;
}

// Shared by both routes and counted from 1. With failOnlyVersionQuery 2 and versionCompletion
// 0x96, the queries answer 0, 0x96, 0; with failOnlyVersionQuery 0 they all answer 0x96.
uint8_t ScriptedRequester::versionQueryCompletion() {
    ++versionQueries_;
    if (failOnlyVersionQuery != 0 && versionQueries_ != failOnlyVersionQuery) return 0;
    return versionCompletion;
}

// On the shell route the registers come back unchanged, and the nonzero AX means that no VLM
// requester is present.
void ScriptedRequester::int2f(port::Registers& r) {
    if (r.ax != 0x7A20) return;
    if (route == Route::Vlm) {
        r.ax = 0;
        r.es = kVlmEntrySegment;
        r.bx = kVlmEntryOffset;
    }
}

void ScriptedRequester::int21(port::Registers& r) {
    // Success is the default; the failing branches below set carry again.
    r.flags &= static_cast<uint16_t>(~port::FLAG_CARRY);
    const uint8_t ah = static_cast<uint8_t>(r.ax >> 8);
    if (ah == 0x38) {  // country information
        r.bx = 1;
        return;
    }
    // DOS calls such as this close are answered on both routes, so they stand above the route
    // check. The handle is recorded even when the close is set to fail.
    if (ah == 0x3E) {
        dosClosed.push_back(r.bx);
        events.push_back("dos-close " + std::to_string(r.bx));
        if (dosCloseError != 0) {
            r.flags |= port::FLAG_CARRY;
            r.ax = dosCloseError;
        }
        return;
    }
    if (route != Route::Shell) return;  // no shell interface answers
    if (ah == 0xDC) {
        r.cx = 1;
        return;
    }
    if (r.ax == 0xEF03) {
        if (connectionTableError != 0) {
            r.flags |= port::FLAG_CARRY;
            r.ax = connectionTableError;
            return;
        }
        // Points at the member itself, so changes a test makes to the table are what the library
        // reads.
        const FarPointer table = port::to_far(connectionTable.data());
        r.es = table.segment;
        r.si = table.offset;
        return;
    }
    // Remembered because a shell request names no connection: the F2h call below is recorded under
    // the last one set here.
    if (ah == 0xF0) {
        preferred_ = r.dx;
        return;
    }
    if (ah == 0xF2) {
        const uint8_t* at = native(r.ds, r.si);
        const CannedReply reply =
            answer(preferred_, static_cast<uint8_t>(r.ax), Bytes(at, at + r.cx));
        // DX is the room the caller gave, so a longer reply is cut; a shorter one leaves the rest
        // of the buffer as it was.
        const size_t n = std::min<size_t>(reply.data.size(), r.dx);
        if (n != 0) std::memcpy(native(r.es, r.di), reply.data.data(), n);
        // The shell returns the bare completion in AL and keeps AH: F217 with completion 96
        // becomes F296.
        r.ax = static_cast<uint16_t>((r.ax & 0xFF00) | reply.completion);
        return;
    }
    if (r.ax == 0xB400) {
        const uint8_t* at = native(r.ds, r.si);
        // The record is saved before onConvert runs, so the callback can already inspect it.
        convertRecord.assign(at, at + 12);
        events.push_back("convert");
        if (onConvert) onConvert();
        if (convertError != 0) {
            r.flags |= port::FLAG_CARRY;
            r.ax = convertError;
        } else {
            r.ax = convertDosHandle;
        }
        return;
    }
}

void ScriptedRequester::farCall(port::Registers& r, uint16_t module, uint16_t function) {
    if (module == 0x40 && function == 1) {  // probe
        r.ax = 0;
    } else if (module == 0x10 && function == 5) {  // connection in use
        r.ax = 0;
    } else if (module == 0x10 && function == 7) {
        r.ax = vlmInfoError;
        if (vlmInfoError != 0) return;
        const uint8_t item = static_cast<uint8_t>(r.bx >> 8);
        if (item == CONN_INFO_VERSION) {
            // The version comes from the requester here, so it is logged as an event but adds
            // nothing to requests. DX carries the major number low and the minor high: 3.11 is
            // 0x0B03.
            events.push_back("version");
            const uint8_t completion = versionQueryCompletion();
            if (completion != 0) r.ax = static_cast<uint16_t>(0x8900 | completion);
            r.dx = static_cast<uint16_t>(majorVersion | (minorVersion << 8));
        } else {
            r.dx = vlmInfoDx;
        }
    } else if (module == 0x10 && function == 0x10) {
        r.ax = vlmInfoError;
        if (vlmInfoError == 0) r.bx = vlmInfoBx;
    } else if (module == 0x20 && function == 6) {  // NCP request
        const uint8_t* list = native(r.ds, r.si);
        Bytes request;
        std::vector<uint16_t> lengths;
        // BX counts six-byte entries of offset, segment and length, each low byte first. The
        // fragments are joined, so tests can compare the same bytes on both routes.
        for (uint16_t i = 0; i < r.bx; ++i) {
            const uint8_t* f = list + 6 * i;
            const uint16_t off = static_cast<uint16_t>(f[0] | f[1] << 8);
            const uint16_t seg = static_cast<uint16_t>(f[2] | f[3] << 8);
            const uint16_t len = static_cast<uint16_t>(f[4] | f[5] << 8);
            // A zero length is still listed, but its address is never followed.
            lengths.push_back(len);
            if (len != 0) {
                const uint8_t* at = native(seg, off);
                request.insert(request.end(), at, at + len);
            }
        }
        const CannedReply reply = answer(r.cx, static_cast<uint8_t>(r.ax), request);
        // answer() has just appended this request, so the last record is the one to complete.
        requests.back().fragmentLengths = lengths;
        // Only the first reply fragment is filled.
        const uint8_t* replyList = native(r.es, r.di);
        const uint16_t off = static_cast<uint16_t>(replyList[0] | replyList[1] << 8);
        const uint16_t seg = static_cast<uint16_t>(replyList[2] | replyList[3] << 8);
        const uint16_t len = static_cast<uint16_t>(replyList[4] | replyList[5] << 8);
        const size_t n = std::min<size_t>(reply.data.size(), len);
        if (n != 0) std::memcpy(native(seg, off), reply.data.data(), n);
        // Unlike the shell, this route returns the whole code: completion 96 gives 0x8996.
        r.ax = reply.completion == 0 ? 0 : static_cast<uint16_t>(0x8900 | reply.completion);
    } else if (module == 0x40 && function == 4) {  // handle conversion
        // The VLM record is 36 bytes at ES:DI, against 12 at DS:SI for the shell, and an error is
        // reported in AX without carry.
        const uint8_t* at = native(r.es, r.di);
        convertRecord.assign(at, at + 36);
        events.push_back("convert");
        if (onConvert) onConvert();
        r.ax = convertError;
        if (convertError == 0) r.bx = convertDosHandle;
    }
}

}  // namespace svctest
