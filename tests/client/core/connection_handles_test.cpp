/*
 * Runs the client's connection lookup, in-use query and lock call against a scripted requester and
 * checks both the answers and the requests made. A test sets up tables or a callback, lets
 * detect() find the requester, and then calls the client. The shell path reads an in-use table and
 * a name table through INT 21h, while the VLM path makes far calls with a module and a function
 * number. Setup normally comes before detect(); one test leaves that call out to show that the
 * first lookup detects by itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/nwclient.h"
#include "tests/support/scripted_requester.h"

namespace {

using nwtest::Call;
using nwtest::ScriptedRequester;

// The result points into the string's own buffer and is good only while that string lives. A
// temporary lasts to the end of the full expression, which covers the client call it is passed to.
FarPointer far(const std::string& s) { return toFarPointer(s.c_str()); }

struct Lookup {
    uint16_t cc;
    uint16_t handle;
    uint16_t reserved_out;
};

// Both names of the call, with a handle and reserved word that start nonzero.
std::vector<Lookup> look_up(const std::string& name) {
    std::vector<Lookup> out;
    // Entry 0 of the result comes from NWGETCONNECTIONHANDLE and entry 1 from NWGETCONNECTIONID;
    // some tests rely on that order.
    for (auto* fn : {&NWGETCONNECTIONHANDLE, &NWGETCONNECTIONID}) {
        // Starting from BEEFh shows that the call itself stores the zeros expected after a
        // failure. An untouched output would still hold BEEFh.
        uint16_t handle = 0xBEEF, reserved = 0xBEEF;
        const uint16_t cc = fn(far(name), 0x5A5A, toFarPointer(&handle), toFarPointer(&reserved));
        out.push_back({cc, handle, reserved});
    }
    return out;
}

class ShellLookup : public ::testing::Test {
protected:
    // Slots 5 and 7 stay unused, so a match in slot 6 or 8 proves that the search goes on past
    // gaps.
    ShellLookup() {
        req.shell = true;
        req.set_slot(1, 0xFF, "FS1");
        req.set_slot(2, 0xFF, "ALPHA");
        req.set_slot(3, 0x01, "ALPHA");  // duplicate: the lower ID wins
        req.set_slot(4, 0x00, "IDLE");   // not in use: never compared
        req.set_slot(6, 0x01, "FS6");    // any nonzero in-use byte counts
        req.set_slot(8, 0xFF, "LAST");
        req.detect();
    }
    ScriptedRequester req;
};

TEST_F(ShellLookup, FindsExactNamesOnly) {
    struct Case {
        const char* name;
        uint16_t cc, handle;
    } cases[] = {
        {"FS1", 0, 1},
        {"ALPHA", 0, 2},
        {"FS6", 0, 6},
        {"LAST", 0, 8},
        {"fs1", CC_SERVER_NOT_CONNECTED, 0},
        {"FS", CC_SERVER_NOT_CONNECTED, 0},    // a prefix of a stored name
        {"FS10", CC_SERVER_NOT_CONNECTED, 0},  // a stored name is its prefix
        {"IDLE", CC_SERVER_NOT_CONNECTED, 0},
        {"", CC_SERVER_NOT_CONNECTED, 0},  // empty name vs empty unused slots
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Lookup& l : look_up(c.name)) {
            EXPECT_EQ(l.cc, c.cc);
            // The handle is the slot number counted from 1, and 0 stands for no match.
            EXPECT_EQ(l.handle, c.handle);
            EXPECT_EQ(l.reserved_out, 0);
        }
    }
}

// Two lookups with two table reads each make four calls. Nothing is cached, so a server attached
// or dropped between lookups is seen.
TEST_F(ShellLookup, AsksForBothTablesEveryTime) {
    look_up("FS1");
    std::vector<uint16_t> functions;
    for (const Call& c : req.machine.calls) functions.push_back(c.in.ax);
    EXPECT_EQ(functions, (std::vector<uint16_t>{0xEF03, 0xEF04, 0xEF03, 0xEF04}));
}

// Both output pointers are null, so the return code alone must tell a found name from an unknown
// one.
TEST_F(ShellLookup, NullOutputsStillReportTheOutcome) {
    EXPECT_EQ(NWGETCONNECTIONHANDLE(far("ALPHA"), 0, FAR_NULL, FAR_NULL), CC_SUCCESS);
    EXPECT_EQ(NWGETCONNECTIONHANDLE(far("BETA"), 0, FAR_NULL, FAR_NULL), CC_SERVER_NOT_CONNECTED);
}

TEST(ShellLookupLimits, NamesOfAnEntryLengthOrMoreNeverMatch) {
    // The entry holds 48 letters and no NUL. Behind it lies what a comparison
    // running past the entry would meet: the next entry, holding the rest of
    // the name and its NUL, or the end of the table (slot 8).
    for (int slot : {1, 8}) {
        // At 48 the letters fill the entry and the NUL would fall just behind it. At 49 and 60, 1
        // and 12 letters run over.
        for (std::size_t length : {48u, 49u, 60u}) {
            SCOPED_TRACE(testing::Message() << "slot " << slot << ", length " << length);
            ScriptedRequester req;
            req.shell = true;
            // In-use entries are 32 bytes apart and names 48. Slot 8 therefore starts at 7 * 32 =
            // 224 in one table and at 7 * 48 = 336 in the other, its name ending at byte 383.
            req.conn_table[(slot - 1) * 32] = 0xFF;
            std::memset(&req.name_table[(slot - 1) * 48], 'A', 48);
            if (slot == 1) {
                // The next slot is marked in use too, so it cannot be passed over merely for being
                // idle. Its own name is at most 12 letters and does not match either.
                req.conn_table[32] = 0xFF;
                std::memset(&req.name_table[48], 'A', length - 48);
            }
            req.detect();
            for (const Lookup& l : look_up(std::string(length, 'A'))) {
                EXPECT_EQ(l.cc, CC_SERVER_NOT_CONNECTED);
                EXPECT_EQ(l.handle, 0);
            }
        }
    }
    // Forty-seven letters fit with their NUL and do match, at the last slot too.
    ScriptedRequester req;
    req.shell = true;
    req.set_slot(8, 0xFF, std::string(47, 'A').c_str());
    req.detect();
    EXPECT_EQ(look_up(std::string(47, 'A'))[0].handle, 8);
}

TEST(ShellLookupFailures, TableCallFailureGivesTheShellByte) {
    for (uint16_t failing : {0xEF03, 0xEF04}) {
        SCOPED_TRACE(failing);
        ScriptedRequester req;
        req.shell = true;
        req.set_slot(1, 0xFF, "FS1");
        req.detect();
        // The handler in place is copied into inner before the new one replaces it, so the other
        // table call is still answered. This comes after detect(), which has to see a working
        // shell.
        req.machine.on_int21 = [&, inner = req.machine.on_int21](port::Registers& r) {
            if (r.ax == failing) {
                r.ax = 0x00C5;
                r.flags |= port::FLAG_CARRY;
                return;
            }
            inner(r);
        };
        for (const Lookup& l : look_up("FS1")) {
            // The failure code is the shell's AL under a high byte of 89h: C5h gives 89C5h.
            EXPECT_EQ(l.cc, 0x89C5);
            EXPECT_EQ(l.handle, 0);
        }
    }
}

// Answers the two VLM calls a lookup makes. The callback reads lookup_answer when it is called, so
// a test can change the answer after detection. CX holds 0123h even when the lookup is told to
// fail.
class VlmLookup : public ::testing::Test {
protected:
    VlmLookup() {
        req.vlm = true;
        req.shell = true;  // the shell interface of the VLM requester: still the VLM lookup
        req.vlm_call = [this](port::Registers& r, uint16_t module, uint16_t function) {
            if (module == 0x10 && function == 0x0E) {
                r.ax = lookup_answer;
                r.cx = 0x0123;
            } else if (module == 0x32 && function == 0x0C) {
                r.ax = 0x8800;  // a failing lock does not fail the lookup
            }
        };
        req.detect();
    }
    ScriptedRequester req;
    uint16_t lookup_answer = 0;
};

TEST_F(VlmLookup, HandsTheNameOverAndLocksTheHandle) {
    const std::string name = "FS1";
    uint16_t handle = 0xBEEF;
    EXPECT_EQ(NWGETCONNECTIONHANDLE(far(name), 0, toFarPointer(&handle), FAR_NULL), CC_SUCCESS);
    EXPECT_EQ(handle, 0x0123);

    // The first far call is the lookup and the second locks the handle it returned. In words,
    // index 1 is the module and index 2 the function.
    const auto calls = req.calls_of(Call::Kind::FarCall);
    ASSERT_EQ(calls.size(), 2u);
    const FarPointer name_at = far(name);
    EXPECT_EQ(calls[0].words[1], 0x10);
    EXPECT_EQ(calls[0].words[2], 0x0E);
    EXPECT_EQ(calls[0].in.si, name_at.offset);
    EXPECT_EQ(calls[0].in.ds, name_at.segment);
    EXPECT_EQ(calls[0].in.cx, 0);
    EXPECT_EQ(calls[1].words[0], 0);
    EXPECT_EQ(calls[1].words[1], 0x32);
    EXPECT_EQ(calls[1].words[2], 0x0C);
    EXPECT_EQ(calls[1].in.bx, 5);
    EXPECT_EQ(calls[1].in.cx, 0x0123);
    // Only DL is compared, so DH may hold anything.
    EXPECT_EQ(calls[1].in.dx & 0xFF, 8);
}

TEST_F(VlmLookup, MapsNotConnectedAndPassesOtherCodes) {
    for (uint16_t answer : {0x8801, 0x8836, 0x0001}) {
        SCOPED_TRACE(answer);
        lookup_answer = answer;
        // Clearing the record for each answer makes the count below cover just the two lookups of
        // this round, one far call each.
        req.machine.calls.clear();
        for (const Lookup& l : look_up("FS1")) {
            EXPECT_EQ(l.cc, answer == 0x8801 ? CC_SERVER_NOT_CONNECTED : answer);
            // The callback did put 0123h in CX, so a zero here means that CX is ignored after a
            // failure.
            EXPECT_EQ(l.handle, 0);
            EXPECT_EQ(l.reserved_out, 0);
        }
        EXPECT_EQ(req.calls_of(Call::Kind::FarCall).size(), 2u);  // no lock after a failure
    }
}

TEST(VlmLookupWithoutVlm, BeforeInitTheVlmLookupRunsAndDetects) {
    // Nothing published yet, so the VLM lookup runs; its lazy detection finds
    // the shell only. The next lookup then reads the shell's tables.
    ScriptedRequester req;
    req.shell = true;
    req.set_slot(1, 0xFF, "FS1");
    // detect() is left out on purpose: the first of the two lookups has to do the detecting, and
    // the second profits from it.
    const std::vector<Lookup> lookups = look_up("FS1");
    EXPECT_EQ(lookups[0].cc, CC_NO_REQUESTER);
    EXPECT_EQ(lookups[0].handle, 0);
    EXPECT_TRUE(req.calls_of(Call::Kind::FarCall).empty());
    EXPECT_EQ(lookups[1].cc, CC_SUCCESS);
    EXPECT_EQ(lookups[1].handle, 1);
}

TEST(IdInUse, RoutesByHandleValue) {
    ScriptedRequester req;
    req.shell = true;
    req.vlm = true;
    req.probe_ok = false;
    // The entry for handle n starts at (n - 1) * 32, so these four lines set handles 1, 2, 3 and
    // 8.
    req.conn_table[0] = 0xFF;
    req.conn_table[1 * 32] = 0x00;
    req.conn_table[2 * 32] = 0x01;
    req.conn_table[7 * 32] = 0x80;
    req.vlm_call = [](port::Registers& r, uint16_t module, uint16_t function) {
        // Handle 9 alone is reported as good. The failure code for handle 10 must come out as 0,
        // not as the code itself.
        if (module == 0x10 && function == 0x05) r.ax = r.cx == 0x0009 ? 0 : 0x8801;
    };
    req.detect();

    struct Case {
        uint16_t handle, in_use;
        Call::Kind kind;
    } cases[] = {
        {1, 255, Call::Kind::Int21},  {2, 0, Call::Kind::Int21},   {3, 1, Call::Kind::Int21},
        {8, 0x80, Call::Kind::Int21}, {9, 1, Call::Kind::FarCall}, {10, 0, Call::Kind::FarCall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        req.machine.calls.clear();
        EXPECT_EQ(NWISIDINUSE(c.handle), c.in_use);
        ASSERT_EQ(req.machine.calls.size(), 1u);
        const Call& call = req.machine.calls[0];
        EXPECT_EQ(call.kind, c.kind);
        if (c.kind == Call::Kind::Int21) {
            EXPECT_EQ(call.in.ax, 0xEF03);
        } else {
            EXPECT_EQ(call.words[1], 0x10);
            EXPECT_EQ(call.words[2], 0x05);
            EXPECT_EQ(call.in.cx, c.handle);
        }
    }
    req.machine.calls.clear();
    // Handle 0 is answered without asking either requester.
    EXPECT_EQ(NWISIDINUSE(0), 0);
    EXPECT_TRUE(req.machine.calls.empty());
}

TEST(IdInUse, FailedRequesterCallsReadAsNotInUse) {
    ScriptedRequester req;  // neither requester
    req.detect();
    // 1 and 8 take the shell path, 9 and FFFFh the VLM path, so both kinds of failure are covered.
    for (uint16_t handle : {1, 8, 9, 0xFFFF}) EXPECT_EQ(NWISIDINUSE(handle), 0) << handle;
}

TEST(LockConnection, ShellIdsAnswerZeroOthersAskTheVlm) {
    ScriptedRequester req;
    req.vlm = true;
    req.vlm_call = [](port::Registers& r, uint16_t, uint16_t) {
        // The answer carries the handle's low byte, 1234h giving 7734h, which shows that AX comes
        // back unchanged.
        r.ax = static_cast<uint16_t>(0x7700 | (r.cx & 0xFF));
    };
    req.detect();
    for (uint16_t handle : {1, 8}) {
        EXPECT_EQ(NWLOCKCONNECTION(handle), 0);
    }
    EXPECT_TRUE(req.machine.calls.empty());
    // Handle 0 lies outside 1 to 8 and is passed to the VLM here, unlike in NWISIDINUSE.
    for (uint16_t handle : {0, 9, 0x1234}) {
        SCOPED_TRACE(handle);
        req.machine.calls.clear();
        EXPECT_EQ(NWLOCKCONNECTION(handle), 0x7700 | (handle & 0xFF));
        ASSERT_EQ(req.machine.calls.size(), 1u);
        const Call& call = req.machine.calls[0];
        EXPECT_EQ(call.words[1], 0x32);
        EXPECT_EQ(call.words[2], 0x0C);
        EXPECT_EQ(call.in.bx, 5);
        EXPECT_EQ(call.in.cx, handle);
        EXPECT_EQ(call.in.dx & 0xFF, 8);
    }
}

}  // namespace
