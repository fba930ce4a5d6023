/*
 * Plays the requester and, with a Route, the server for the library under test, from fields the
 * test sets. The handlers hooked into the machine answer detection and the table calls first, then
 * offer the call to serve_int21 or serve_far_call, and last to the test's own handlers. Both
 * server paths turn a request into flat bytes and pass it to answer, so the shell and the VLM
 * share one request log, one reply queue and one count of version queries. Library state is reset
 * before a script is installed and again when it goes away.
 */
#include "tests/support/scripted_requester.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tests/support/reset_library.h"

namespace nwtest {

namespace {

uint8_t* native(uint16_t segment, uint16_t offset) {
    return static_cast<uint8_t*>(port::to_native(FarPointer{offset, segment}));
}

// Low byte first, whatever the host's order or the address's alignment: the bytes 34 12 give
// 0x1234.
uint16_t word_at(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

}  // namespace

Bytes bytes_at(port::FarPtr p, std::size_t n) {
    Bytes out(n);
    if (n != 0) std::memcpy(out.data(), port::to_native(p), n);
    return out;
}

Bytes bytes_of(const void* p, std::size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return Bytes(b, b + n);
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

ScriptedRequester::ScriptedRequester() { install(); }

ScriptedRequester::ScriptedRequester(Route r) : route(r), serves_(true) {
    install();
    shell = route == Route::Shell;
    vlm = route == Route::Vlm;
    // This is the in-use byte of slot 1, the same byte that set_slot(1, ...) writes; the other
    // slots stay zero.
    conn_table[0] = 0xFF;
    NWCALLSINIT(FAR_NULL, FAR_NULL);
    // Only the machine's call list is emptied; requests, events and the version count are left as
    // initialisation made them.
    machine.calls.clear();
}

// The body runs before the members are destroyed, so the library is reset while this machine is
// still installed.
ScriptedRequester::~ScriptedRequester() { reset_library_state(); }

void ScriptedRequester::install() {
    reset_library_state();
    // The handlers keep this pointer, so the object must stay where it was built; copying is
    // deleted.
    machine.on_int2f = [this](port::Registers& r) { int2f(r); };
    machine.on_int21 = [this](port::Registers& r) { int21(r); };
    machine.on_far_call = [this](port::Registers& r, uint16_t, uint16_t module, uint16_t function) {
        far_call(r, module, function);
    };
}

void ScriptedRequester::detect() {
    NWINITVLM();
    machine.calls.clear();
}

void ScriptedRequester::set_slot(int n, uint8_t in_use, const char* name) {
    conn_table[(n - 1) * 32] = in_use;
    // Clearing all 48 bytes first removes the tail of a longer earlier name. The name is stored
    // without a terminator and must fit in 48 bytes; slot 3, for example, starts at byte 96.
    std::memset(&name_table[(n - 1) * 48], 0, 48);
    std::memcpy(&name_table[(n - 1) * 48], name, std::strlen(name));
}

std::vector<Call> ScriptedRequester::calls_of(Call::Kind kind) const {
    std::vector<Call> out;
    for (const Call& c : machine.calls)
        if (c.kind == kind) out.push_back(c);
    return out;
}

// Without a VLM the registers go back as they came, which is how the caller learns that nobody
// answered.
void ScriptedRequester::int2f(port::Registers& r) {
    if (r.ax == 0x7A20 && vlm) {
        r.ax = 0;
        r.bx = entry.offset;
        r.es = entry.segment;
    }
}

void ScriptedRequester::int21(port::Registers& r) {
    if ((r.ax >> 8) == 0xDC) {
        if (shell) r.cx = 0x0005;
    } else if (r.ax == 0x3800) {
        if (country_fails) {
            r.flags |= port::FLAG_CARRY;
            r.ax = 0x0002;
        } else {
            r.bx = country;
        }
    } else if (r.ax == 0xEF03 && shell) {
        if (conn_table_error != 0) {
            r.flags |= port::FLAG_CARRY;
            r.ax = conn_table_error;
            return;
        }
        const port::FarPtr p = port::to_far(conn_table.data());
        r.si = p.offset;
        r.es = p.segment;
    } else if (r.ax == 0xEF04 && shell) {
        const port::FarPtr p = port::to_far(name_table.data());
        r.si = p.offset;
        r.es = p.segment;
    } else if (serves_ && serve_int21(r)) {
        return;
    } else if (shell_call) {
        shell_call(r);
    }
}

void ScriptedRequester::far_call(port::Registers& r, uint16_t module, uint16_t function) {
    // The probe is answered before any server code, whatever the vlm flag says.
    if (module == 0x40 && function == 1)
        r.ax = probe_ok ? 0 : kScriptedProbeFailure;
    else if (serves_ && serve_far_call(r, module, function))
        return;
    else if (vlm_call)
        vlm_call(r, module, function);
}

CannedReply ScriptedRequester::answer(uint16_t connection, uint8_t function, const Bytes& request) {
    requests.push_back(NcpRequest{connection, function, request, {}});
    // Function 23 carries its subfunction in the third byte, hence the length check before reading
    // it. Version queries are answered here and take nothing from the reply queue.
    if (function == 0x17 && request.size() >= 3 && request[2] == 0x11) {
        events.push_back("version");
        CannedReply version{version_query_completion(), Bytes(128, 0)};
        version.data[48] = major_version;
        version.data[49] = minor_version;
        // The record replaces the data alone; the completion code chosen above still applies.
        if (!version_record.empty()) version.data = version_record;
        return version;
    }
    if (function == 0x17 && request.size() >= 3)
        events.push_back("23/" + hex2(request[2]));
    else
        events.push_back(std::to_string(function));
    // An empty queue means success without data, so a test queues only the replies whose content
    // matters.
    if (replies.empty()) return CannedReply{};
    CannedReply next = replies.front();
    replies.pop_front();
    return next;
}

uint8_t ScriptedRequester::version_query_completion() {
    ++version_queries_;
    // The count is raised first, so queries number from 1. With fail_only_version_query at 2,
    // queries 1 and 3 succeed and query 2 gets version_completion.
    if (fail_only_version_query != 0 && version_queries_ != fail_only_version_query) return 0;
    return version_completion;
}

bool ScriptedRequester::serve_int21(port::Registers& r) {
    const uint8_t ah = static_cast<uint8_t>(r.ax >> 8);
    // Tested before the shell check below, because the DOS close is answered on both routes.
    if (ah == 0x3E) {
        dos_closed.push_back(r.bx);
        events.push_back("dos-close " + std::to_string(r.bx));
        if (dos_close_error != 0) {
            r.flags |= port::FLAG_CARRY;
            r.ax = dos_close_error;
        }
        return true;
    }
    if (!shell) return true;  // no shell interface answers
    if (ah == 0xF0) {
        // The connection chosen here is kept and recorded with every later F2h request.
        preferred_ = r.dx;
    } else if (ah == 0xF2) {
        const uint8_t* at = native(r.ds, r.si);
        const CannedReply reply =
            answer(preferred_, static_cast<uint8_t>(r.ax), Bytes(at, at + r.cx));
        // The caller's DX bounds the copy: a 128-byte reply to a 40-byte buffer delivers 40 bytes.
        const size_t n = std::min<size_t>(reply.data.size(), r.dx);
        if (n != 0) std::memcpy(native(r.es, r.di), reply.data.data(), n);
        // AH is kept and AL takes the completion code, so F217h completed with FBh returns F2FBh.
        r.ax = static_cast<uint16_t>((r.ax & 0xFF00) | reply.completion);
    } else if (r.ax == 0xB400) {
        const uint8_t* at = native(r.ds, r.si);
        convert_record.assign(at, at + 12);
        events.push_back("convert");
        // The hook runs after the record is saved and before the error is looked at, so it can
        // still change the outcome of this call.
        if (on_convert) on_convert();
        if (convert_error != 0) {
            r.flags |= port::FLAG_CARRY;
            r.ax = convert_error;
        } else {
            r.ax = convert_dos_handle;
        }
    }
    return true;
}

bool ScriptedRequester::serve_far_call(port::Registers& r, uint16_t module, uint16_t function) {
    if (module == 0x10 && function == 5) {  // connection in use
        r.ax = 0;
    } else if (module == 0x10 && function == 7) {
        r.ax = vlm_info_error;
        if (vlm_info_error != 0) return true;
        const uint8_t item = static_cast<uint8_t>(r.bx >> 8);
        if (item == CONN_INFO_VERSION) {
            events.push_back("version");
            const uint8_t completion = version_query_completion();
            if (completion != 0) r.ax = static_cast<uint16_t>(0x8900 | completion);
            // Major goes in DL and minor in DH: 3.11 gives 0B03h.
            r.dx = static_cast<uint16_t>(major_version | (minor_version << 8));
        } else {
            r.dx = vlm_info_dx;
        }
    } else if (module == 0x10 && function == 0x10) {
        r.ax = vlm_info_error;
        if (vlm_info_error == 0) r.bx = vlm_info_bx;
    } else if (module == 0x20 && function == 6) {  // NCP request
        const uint8_t* list = native(r.ds, r.si);
        Bytes request;
        std::vector<uint16_t> lengths;
        for (uint16_t i = 0; i < r.bx; ++i) {
            // A list entry is six bytes: offset, segment, length. The pieces are joined into one
            // request, and a piece of length zero is counted without following its pointer.
            const uint8_t* f = list + 6 * i;
            const uint16_t len = word_at(f + 4);
            lengths.push_back(len);
            if (len != 0) {
                const uint8_t* at = native(word_at(f + 2), word_at(f));
                request.insert(request.end(), at, at + len);
            }
        }
        const CannedReply reply = answer(r.cx, static_cast<uint8_t>(r.ax), request);
        // The call to answer has just appended this request, so the last element is the one to
        // complete.
        requests.back().fragment_lengths = lengths;
        const uint8_t* reply_list = native(r.es, r.di);
        // The reply goes into the first reply fragment only, cut to that fragment's length.
        const size_t n = std::min<size_t>(reply.data.size(), word_at(reply_list + 4));
        if (n != 0)
            std::memcpy(native(word_at(reply_list + 2), word_at(reply_list)), reply.data.data(), n);
        r.ax = reply.completion == 0 ? 0 : static_cast<uint16_t>(0x8900 | reply.completion);
    } else if (module == 0x40 && function == 4) {  // handle conversion
        const uint8_t* at = native(r.es, r.di);
        convert_record.assign(at, at + 36);
        events.push_back("convert");
        if (on_convert) on_convert();
        // The VLM reports failure in AX alone, without the carry flag the shell path sets.
        r.ax = convert_error;
        if (convert_error == 0) r.bx = convert_dos_handle;
    } else {
        return false;
    }
    return true;
}

}  // namespace nwtest
