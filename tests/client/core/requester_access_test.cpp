/*
 * Checks how the library finds its requesters and hands register blocks to them. Detection fills
 * the global shell and VLM state; it runs from NWCALLSINIT, from NWINITVLM, or on the first
 * request if neither came before. NWSHELLREQUEST and NWVLMREQUEST then use that state to refuse a
 * call or load the block, make the call and write the registers back. The tests compare the
 * globals and the calls recorded by ScriptedRequester. They depend on the library being undetected
 * again for each new ScriptedRequester, since a finished detection or init is not repeated by
 * itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "client/library_internal.h"
#include "tests/support/scripted_requester.h"

namespace {

using nwtest::Call;
using nwtest::ScriptedRequester;

// The shell value is 1 when the shell is the requester to use, 2 when a VLM that passed the probe
// is there as well, and 0 without a shell. The VLM value is 0x8000 when one answered and 0xC000
// when its probe also succeeded.
struct DetectionCase {
    const char* name;
    bool vlm, probe_ok, shell;
    uint16_t shell_loaded, vlm_loaded, init_result;
};

// Needed just to carry the parameter. Its cases register under RequesterKinds/Detection, so the
// plain tests named Detection further down form a suite of their own.
class Detection : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(Detection, PublishesStateAndEntry) {
    const DetectionCase& c = GetParam();
    ScriptedRequester req;
    req.vlm = c.vlm;
    req.probe_ok = c.probe_ok;
    req.shell = c.shell;

    EXPECT_EQ(NWCALLSINIT(FAR_NULL, FAR_NULL), c.init_result);
    EXPECT_EQ(_NWShellIsLoaded, c.shell_loaded);
    EXPECT_EQ(_NWVLMIsLoaded, c.vlm_loaded);
    EXPECT_EQ(_NWShellState, c.shell_loaded);
    EXPECT_EQ(_NWVLMState, c.vlm_loaded);
    // The public state is both values ORed together: 2 | 0xC000 = 0xC002 with both loaded, 1 |
    // 0x8000 = 0x8001 when the probe fails.
    EXPECT_EQ(_NWGETNWCALLSSTATE(), c.shell_loaded | c.vlm_loaded);
    EXPECT_EQ(__NWCallsIsInitialized, 1);
    EXPECT_EQ(_NWInitCalled, 1);
    EXPECT_EQ(_NWInitResult, c.init_result);
    // The entry address is kept whenever a VLM answered, even if the probe failed afterwards.
    const FarPointer expected_entry = c.vlm ? req.entry : FAR_NULL;
    EXPECT_EQ(_NWVLMEntry.offset, expected_entry.offset);
    EXPECT_EQ(_NWVLMEntry.segment, expected_entry.segment);

    // Country call, INT 2Fh, the probe when a VLM answered, then the shell test.
    std::vector<Call::Kind> kinds;
    for (const Call& call : req.machine.calls) kinds.push_back(call.kind);
    // The order is part of the contract, and the index lookups below build on it: call 1 is the
    // multiplex call, call 2 the probe if there is one, and the last call is the shell test, which
    // runs even when a VLM was found.
    std::vector<Call::Kind> expected{Call::Kind::Int21, Call::Kind::Int2f};
    if (c.vlm) expected.push_back(Call::Kind::FarCall);
    expected.push_back(Call::Kind::Int21);
    EXPECT_EQ(kinds, expected);

    const Call& mux = req.machine.calls[1];
    EXPECT_EQ(mux.in.ax, 0x7A20);
    EXPECT_EQ(mux.in.bx, 0);
    const Call& shell_test = req.machine.calls.back();
    // Just AH is compared, so AL may hold anything.
    EXPECT_EQ(shell_test.in.ax >> 8, 0xDC);
    EXPECT_EQ(shell_test.in.cx, 0);
    if (c.vlm) {
        const Call& probe = req.machine.calls[2];
        EXPECT_EQ(probe.entry.offset, req.entry.offset);
        EXPECT_EQ(probe.entry.segment, req.entry.segment);
        EXPECT_EQ(probe.words[0], 0);
        EXPECT_EQ(probe.words[1], 0x40);
        EXPECT_EQ(probe.words[2], 1);
        EXPECT_EQ(probe.in.bx, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    RequesterKinds, Detection,
    ::testing::Values(DetectionCase{"ShellOnly", false, false, true, 1, 0, 0},
                      DetectionCase{"BothWithProbe", true, true, true, 2, 0xC000, 0},
                      DetectionCase{"BothProbeFails", true, false, true, 1, 0x8000, 0},
                      DetectionCase{"VlmOnlyWithProbe", true, true, false, 0, 0xC000, 0},
                      DetectionCase{"VlmOnlyProbeFails", true, false, false, 0, 0x8000, 0},
                      DetectionCase{"None", false, false, false, 0, 0, CC_NO_REQUESTER}),
    [](const auto& info) { return info.param.name; });

TEST(Detection, ProbeRunsOnWorkingStateBeforePublishing) {
    ScriptedRequester req;
    req.vlm = true;
    req.shell = true;
    // 0xFFFF differs from the stale value set below, so the test also fails if the probe never
    // runs.
    uint16_t seen_init = 0, seen_state = 0, seen_published = 0xFFFF;
    // Takes the place of the normal far call answer, recording the globals as they stand during
    // the probe. AX = 0 tells the library that the probe succeeded.
    req.machine.on_far_call = [&](port::Registers& r, uint16_t, uint16_t, uint16_t) {
        seen_init = __NWCallsIsInitialized;
        seen_state = _NWVLMState;
        seen_published = _NWVLMIsLoaded;
        r.ax = 0;
    };
    _NWVLMIsLoaded = 0x1234;  // stale published value from an earlier detection
    EXPECT_EQ(NWINITVLM(), CC_SUCCESS);
    EXPECT_EQ(seen_init, 1);
    EXPECT_EQ(seen_state, VLM_PRESENT);
    // The published copy changes only after the probe. Until then a reader still sees the value
    // from the earlier detection, here 0x1234.
    EXPECT_EQ(seen_published, 0x1234);
    EXPECT_EQ(_NWVLMIsLoaded, 0xC000);
}

TEST(Detection, NonzeroMultiplexAnswerLeavesEntryNullAndSkipsProbe) {
    ScriptedRequester req;
    req.shell = true;
    // A nonzero AX means no VLM, so the address left in ES:BX must not be taken as an entry point.
    req.machine.on_int2f = [](port::Registers& r) {
        r.ax = 0x0001;
        r.bx = 0x1111;
        r.es = 0x2222;
    };
    _NWVLMEntry = FarPointer{0x5555, 0x6666};  // cleared by detection
    EXPECT_EQ(NWINITVLM(), CC_SUCCESS);
    EXPECT_TRUE(port::is_null(_NWVLMEntry));
    EXPECT_TRUE(req.calls_of(Call::Kind::FarCall).empty());
    EXPECT_EQ(_NWGETNWCALLSSTATE(), SHELL_LOADED);
}

TEST(CallsInit, SecondCallMakesNoCallAndRepeatsTheResult) {
    struct Case {
        bool shell, country_fails;
        uint16_t result;
    };
    for (const Case c : {Case{true, false, 0}, Case{false, false, CC_NO_REQUESTER},
                         Case{true, true, CC_COUNTRY_INFO_FAILED}}) {
        ScriptedRequester req;
        req.shell = c.shell;
        req.country_fails = c.country_fails;
        EXPECT_EQ(NWCALLSINIT(FAR_NULL, FAR_NULL), c.result);
        req.machine.calls.clear();
        // Conditions are changed to a working shell and country call, so a second attempt would
        // succeed. Getting the first result again, with no call recorded, shows that failures are
        // remembered too.
        req.shell = true;
        req.country_fails = false;
        EXPECT_EQ(NWCALLSINIT(FAR_NULL, FAR_NULL), c.result);
        EXPECT_TRUE(req.machine.calls.empty());
    }
}

TEST(CallsInit, CountryFailureSkipsDetection) {
    ScriptedRequester req;
    req.shell = true;
    req.country_fails = true;
    EXPECT_EQ(NWCALLSINIT(FAR_NULL, FAR_NULL), CC_COUNTRY_INFO_FAILED);
    // The single call is the country call. Detection has not run, so the initialized flag stays 0.
    EXPECT_EQ(req.machine.calls.size(), 1u);
    EXPECT_EQ(__NWCallsIsInitialized, 0);
    EXPECT_EQ(_NWGETNWCALLSSTATE(), 0);
}

TEST(CallsInit, DetectsAgainAfterLazyDetection) {
    ScriptedRequester req;
    req.shell = true;
    RequesterRegs regs{};
    // With nothing detected yet, this first request triggers detection and finds just the shell.
    EXPECT_EQ(NWSHELLREQUEST(toFarPointer(&regs), 0), CC_SUCCESS);
    req.machine.calls.clear();
    req.vlm = true;
    EXPECT_EQ(NWCALLSINIT(FAR_NULL, FAR_NULL), CC_SUCCESS);
    // NWCALLSINIT does not rely on what lazy detection found. It asks again, so the VLM added in
    // between raises the state from 1 to 0xC002.
    EXPECT_EQ(req.calls_of(Call::Kind::Int2f).size(), 1u);
    EXPECT_EQ(_NWGETNWCALLSSTATE(), 0xC002);
}

// The written bytes are pairs of first and last lead byte, closed by two zero bytes. Country 81
// has two pairs, 0x81 to 0x9F and 0xE0 to 0xFC; a country without ranges gets just the closing
// pair.
struct DbcsCase {
    uint16_t country;
    std::vector<uint8_t> written;
};

TEST(Dbcs, WritesTheCountryRangesAndTerminatorOnly) {
    const DbcsCase cases[] = {
        {81, {0x81, 0x9F, 0xE0, 0xFC, 0x00, 0x00}},
        {82, {0xA1, 0xFE, 0x00, 0x00}},
        {86, {0xA1, 0xFF, 0x00, 0x00}},
        {88, {0x81, 0xFE, 0x00, 0x00}},
        {1, {0x00, 0x00}},
        {49, {0x00, 0x00}},
        {0x0151, {0x00, 0x00}},  // only the whole word 81 selects Japan
    };
    for (const DbcsCase& c : cases) {
        SCOPED_TRACE(c.country);
        ScriptedRequester req;
        req.country = c.country;
        std::memset(NWCallsDBCSVector, 0xEE, sizeof NWCallsDBCSVector);
        EXPECT_EQ(NWINITDBCS(), CC_SUCCESS);
        std::vector<uint8_t> expected = c.written;
        // Beyond the written bytes the vector must still hold the 0xEE fill. The comparison below
        // reads 12 bytes, so both sides match in length only while the vector has 12 elements.
        expected.resize(sizeof NWCallsDBCSVector, 0xEE);
        EXPECT_EQ(std::vector<uint8_t>(NWCallsDBCSVector, NWCallsDBCSVector + 12), expected);

        // One DOS call, made with no requester known: DS:DX and SI name a
        // buffer of the library.
        ASSERT_EQ(req.machine.calls.size(), 1u);
        const port::Registers& in = req.machine.calls[0].in;
        // DOS function 0x38 with AL = 0 asks for the current country's information, to be stored
        // at DS:DX.
        EXPECT_EQ(in.ax, 0x3800);
        EXPECT_EQ(in.si, in.dx);
        EXPECT_NE(port::to_native(FarPointer{in.dx, in.ds}), nullptr);
    }
}

TEST(Dbcs, CountryFailureLeavesVectorUntouched) {
    ScriptedRequester req;
    req.country = 81;
    req.country_fails = true;
    std::memset(NWCallsDBCSVector, 0xEE, sizeof NWCallsDBCSVector);
    EXPECT_EQ(NWINITDBCS(), CC_COUNTRY_INFO_FAILED);
    for (uint8_t b : NWCallsDBCSVector) EXPECT_EQ(b, 0xEE);
}

// Each slot gets its own value, numbered in the order the fields lie in the block, so a swapped or
// skipped register shows up at once. The 0x10 high byte marks caller values, against 0x20 for
// answers.
RequesterRegs distinct_block() {
    RequesterRegs regs{};
    regs.si = 0x1001;
    regs.ds = 0x1002;
    regs.di = 0x1003;
    regs.es = 0x1004;
    regs.ax = 0x1005;
    regs.bx = 0x1006;
    regs.cx = 0x1007;
    regs.dx = 0x1008;
    regs.bp = 0x1009;
    regs.flags = 0x100A;
    return regs;
}

void answer_distinct(port::Registers& r) {
    r.si = 0x2001;
    r.ds = 0x2002;
    r.di = 0x2003;
    r.es = 0x2004;
    r.ax = 0x2005;
    r.bx = 0x2006;
    r.cx = 0x2007;
    r.dx = 0x2008;
    r.bp = 0x2009;
    // Bit 0, the carry flag, is clear in 0x2040, so the shell route reads this answer as a
    // success.
    r.flags = 0x2040;
}

TEST(ShellRequest, LoadsEverySlotButFlagsAndWritesBackAllButBp) {
    ScriptedRequester req;
    req.shell = true;
    req.detect();
    req.shell_call = answer_distinct;
    RequesterRegs regs = distinct_block();
    // Both segment bits are set so that DS and ES come from the block; otherwise the library would
    // supply its own segments.
    EXPECT_EQ(NWSHELLREQUEST(toFarPointer(&regs), REQ_USE_DS | REQ_USE_ES), CC_SUCCESS);

    ASSERT_EQ(req.machine.calls.size(), 1u);
    const port::Registers& in = req.machine.calls[0].in;
    EXPECT_EQ(in.si, 0x1001);
    EXPECT_EQ(in.ds, 0x1002);
    EXPECT_EQ(in.di, 0x1003);
    EXPECT_EQ(in.es, 0x1004);
    EXPECT_EQ(in.ax, 0x1005);
    EXPECT_EQ(in.bx, 0x1006);
    EXPECT_EQ(in.cx, 0x1007);
    EXPECT_EQ(in.dx, 0x1008);
    EXPECT_EQ(in.bp, 0x1009);
    // Carry is clear on entry, so a carry found afterwards was set by the shell.
    EXPECT_EQ(in.flags & port::FLAG_CARRY, 0);

    // The block as bytes, each word low byte first. Eight registers and the flags hold answers,
    // while the ninth word is still the caller's BP, 0x1009, and not 0x2009.
    const uint8_t expected[20] = {0x01, 0x20, 0x02, 0x20, 0x03, 0x20, 0x04, 0x20, 0x05, 0x20,
                                  0x06, 0x20, 0x07, 0x20, 0x08, 0x20, 0x09, 0x10, 0x40, 0x20};
    EXPECT_EQ(nwtest::bytes_at(toFarPointer(&regs), 20),
              std::vector<uint8_t>(expected, expected + 20));
}

TEST(VlmRequest, LoadsAllButBpAndFlagsAndWritesThemBackUntouched) {
    ScriptedRequester req;
    req.vlm = true;
    req.detect();
    req.vlm_call = [](port::Registers& r, uint16_t, uint16_t) { answer_distinct(r); };
    RequesterRegs regs = distinct_block();
    // The VLM route returns AX itself, here 0x2005, without looking at the carry flag.
    EXPECT_EQ(NWVLMREQUEST(0x0007, 0x20, 0x06, toFarPointer(&regs), REQ_USE_DS | REQ_USE_ES),
              0x2005);

    ASSERT_EQ(req.machine.calls.size(), 1u);
    const Call& call = req.machine.calls[0];
    EXPECT_EQ(call.kind, Call::Kind::FarCall);
    EXPECT_EQ(call.entry.offset, req.entry.offset);
    EXPECT_EQ(call.entry.segment, req.entry.segment);
    EXPECT_EQ(call.words[0], 0x0007);
    EXPECT_EQ(call.words[1], 0x20);
    EXPECT_EQ(call.words[2], 0x06);
    EXPECT_EQ(call.in.si, 0x1001);
    EXPECT_EQ(call.in.ds, 0x1002);
    EXPECT_EQ(call.in.di, 0x1003);
    EXPECT_EQ(call.in.es, 0x1004);
    EXPECT_EQ(call.in.ax, 0x1005);
    EXPECT_EQ(call.in.bx, 0x1006);
    EXPECT_EQ(call.in.cx, 0x1007);
    EXPECT_EQ(call.in.dx, 0x1008);
    EXPECT_NE(call.in.bp, 0x1009);

    // Unlike on the shell route, the last two words are both still the caller's: BP 0x1009 and
    // flags 0x100A.
    const uint8_t expected[20] = {0x01, 0x20, 0x02, 0x20, 0x03, 0x20, 0x04, 0x20, 0x05, 0x20,
                                  0x06, 0x20, 0x07, 0x20, 0x08, 0x20, 0x09, 0x10, 0x0A, 0x10};
    EXPECT_EQ(nwtest::bytes_at(toFarPointer(&regs), 20),
              std::vector<uint8_t>(expected, expected + 20));
}

struct CarryCase {
    bool carry;
    uint16_t ax;
    uint16_t result;
};

TEST(ShellRequest, CarryAndAxGiveTheResult) {
    const CarryCase cases[] = {
        {true, 0x0000, CC_UNSPECIFIED_ERROR}, {true, 0x0006, 0x0006}, {true, 0x88FF, 0x88FF},
        {false, 0x00FC, CC_SUCCESS},  // failure in AL only: the caller reads it
        {false, 0x0000, CC_SUCCESS},
    };
    for (const CarryCase& c : cases) {
        SCOPED_TRACE(c.ax);
        ScriptedRequester req;
        req.shell = true;
        req.detect();
        req.shell_call = [&](port::Registers& r) {
            r.ax = c.ax;
            r.bx = 0x4321;
            if (c.carry) r.flags |= port::FLAG_CARRY;
        };
        RequesterRegs regs{};
        regs.ax = 0xF200;
        EXPECT_EQ(NWSHELLREQUEST(toFarPointer(&regs), 0), c.result);
        // The registers are written back on failure as well, so the caller can inspect them after
        // any answer.
        EXPECT_EQ(regs.ax, c.ax);
        EXPECT_EQ(regs.bx, 0x4321);
        EXPECT_EQ(regs.flags & port::FLAG_CARRY, c.carry ? 1 : 0);
    }
}

// Says for each mask whether DS and ES come from the caller's block. Bit 0 controls DS and bit 1
// controls ES, independently of each other.
struct MaskCase {
    uint16_t mask;
    bool caller_ds, caller_es;
};

TEST(RequesterRoutes, MaskBitsChooseTheSegments) {
    const MaskCase cases[] =
        {
            {0x0000, false, false}, {0x0001, true, false},  {0x0002, false, true},
            {0x0003, true, true},   {0x0080, false, false}, {0x0081, true, false},
            {0xFF7C, false, false},  // every other bit is ignored
        };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.mask);
        for (bool vlm : {false, true}) {
            ScriptedRequester req;
            req.shell = true;
            req.vlm = true;
            req.detect();
            // Read before the request, because without its mask bit ES must be whatever it was
            // when the library was called. DS instead falls back to the library's data segment.
            const uint16_t es_now = port::current_es();
            RequesterRegs regs{};
            regs.ds = 0x3333;
            regs.es = 0x4444;
            if (vlm)
                NWVLMREQUEST(0, 0x10, 0x05, toFarPointer(&regs), c.mask);
            else
                NWSHELLREQUEST(toFarPointer(&regs), c.mask);
            ASSERT_EQ(req.machine.calls.size(), 1u);
            const port::Registers& in = req.machine.calls[0].in;
            EXPECT_EQ(in.ds, c.caller_ds ? 0x3333 : port::data_segment());
            EXPECT_EQ(in.es, c.caller_es ? 0x4444 : es_now);
        }
    }
}

TEST(RequesterRoutes, AbsentRequesterRefusesWithBlockUntouched) {
    // Shell only: no far call. VLM only: the shell route is closed, but a DOS
    // call with the no-requester-check bit still goes through.
    ScriptedRequester shell_only;
    shell_only.shell = true;
    shell_only.detect();
    RequesterRegs regs = distinct_block();
    EXPECT_EQ(NWVLMREQUEST(0, 0x10, 0x05, toFarPointer(&regs), 0), CC_NO_REQUESTER);
    EXPECT_TRUE(shell_only.machine.calls.empty());
    // These slots show that the refusal comes before anything is stored in the block, including
    // the segments that a mask of 0 would otherwise replace.
    EXPECT_EQ(regs.ds, 0x1002);
    EXPECT_EQ(regs.es, 0x1004);
    EXPECT_EQ(regs.ax, 0x1005);
}

// The no-requester-check bit belongs to the shell route: without a VLM
// requester NWVLMREQUEST refuses whatever the mask says, and makes no far call.
TEST(RequesterRoutes, VlmRequestIgnoresTheNoRequesterCheckBit) {
    for (const bool shell : {true, false}) {
        for (const uint16_t mask : {uint16_t{REQ_NO_REQUESTER_CHECK},
                                    uint16_t{REQ_NO_REQUESTER_CHECK | REQ_USE_DS | REQ_USE_ES}}) {
            ScriptedRequester req;
            req.shell = shell;
            req.detect();
            RequesterRegs regs = distinct_block();
            EXPECT_EQ(NWVLMREQUEST(0, 0x10, 0x05, toFarPointer(&regs), mask), CC_NO_REQUESTER)
                << shell << " " << mask;
            // Detection may make INT 21h and INT 2Fh calls, so just far calls are counted here.
            EXPECT_TRUE(req.calls_of(Call::Kind::FarCall).empty()) << shell << " " << mask;
            EXPECT_EQ(regs.ax, 0x1005);
            EXPECT_EQ(regs.ds, 0x1002);
        }
    }
}

TEST(RequesterRoutes, VlmOnlyClosesTheShellRouteButNotDos) {
    ScriptedRequester req;
    req.vlm = true;
    req.detect();
    RequesterRegs regs = distinct_block();
    // A VLM alone does not open the shell route: with mask 0 the call is refused before any
    // interrupt is issued.
    EXPECT_EQ(NWSHELLREQUEST(toFarPointer(&regs), 0), CC_NO_REQUESTER);
    EXPECT_TRUE(req.machine.calls.empty());
    EXPECT_EQ(regs.ds, 0x1002);
    EXPECT_EQ(regs.ax, 0x1005);

    regs.ax = 0x3800;
    EXPECT_EQ(NWSHELLREQUEST(toFarPointer(&regs), REQ_NO_REQUESTER_CHECK), CC_SUCCESS);
    EXPECT_EQ(req.calls_of(Call::Kind::Int21).size(), 1u);
    // DOS returns the country code in BX. The block held 0x1006 before, so the 1 proves that the
    // call was made and its answer written back.
    EXPECT_EQ(regs.bx, 1);
}

TEST(RequesterRoutes, LazyDetectionRunsOnceAndIsNotRetried) {
    for (bool vlm_route : {false, true}) {
        ScriptedRequester req;  // nothing loaded
        RequesterRegs regs = distinct_block();
        // One closure serves both routes, so the first call and the retry are sure to use the same
        // block and arguments.
        const auto call = [&] {
            return vlm_route ? NWVLMREQUEST(0, 0x10, 0x05, toFarPointer(&regs), 0)
                             : NWSHELLREQUEST(toFarPointer(&regs), 0);
        };
        EXPECT_EQ(call(), CC_NO_REQUESTER);
        EXPECT_EQ(req.calls_of(Call::Kind::Int2f).size(), 1u);
        EXPECT_EQ(req.machine.calls.size(), 2u);  // INT 2Fh and the shell test only
        EXPECT_EQ(__NWCallsIsInitialized, 1);
        // Lazy detection marks the library as initialized but does not count as NWCALLSINIT, and
        // it makes no country call.
        EXPECT_EQ(_NWInitCalled, 0);

        req.shell = true;
        req.vlm = true;
        req.machine.calls.clear();
        // Both requesters are present now, yet the stored result of the first detection still
        // decides. A program that loads a requester later has to call NWCALLSINIT or NWINITVLM to
        // have it noticed.
        EXPECT_EQ(call(), CC_NO_REQUESTER);
        EXPECT_TRUE(req.machine.calls.empty());
        EXPECT_EQ(regs.ax, 0x1005);
    }
}

TEST(RequesterRoutes, LazyDetectionThenTheCall) {
    ScriptedRequester req;
    req.shell = true;
    RequesterRegs regs{};
    regs.ax = 0xEF03;
    EXPECT_EQ(NWSHELLREQUEST(toFarPointer(&regs), 0), CC_SUCCESS);
    EXPECT_EQ(_NWGETNWCALLSSTATE(), SHELL_LOADED);
    ASSERT_FALSE(req.machine.calls.empty());
    // The last recorded call is the caller's own, so detection finished first and the request then
    // went out with its AX intact.
    EXPECT_EQ(req.machine.calls.back().in.ax, 0xEF03);
    const port::FarPtr table = port::to_far(req.conn_table.data());
    EXPECT_EQ(regs.si, table.offset);
    // The table address comes back in ES:SI. ES is written back even though the mask of 0 kept the
    // caller's ES from being loaded.
    EXPECT_EQ(regs.es, table.segment);
}

}  // namespace
