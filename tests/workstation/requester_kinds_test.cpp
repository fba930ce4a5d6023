// What answers for each requester kind: the shell's functions, the VLM
// query and entry, and the VLM probe.
#include <gtest/gtest.h>

#include "tests/workstation/workstation_fixture.h"

namespace {

using nwtest::carry;
using nwtest::zero_regs;
using nwworld::RequesterKind;

// Installs a workstation for each requester kind and checks which interfaces respond: shell calls
// through INT 21h, the VLM query through INT 2Fh, and far calls to the VLM entry. Each table row
// pairs a kind with the expected answers, and the probe has its own flag because one kind offers
// the VLM but fails the probe. Registers are reset before each call so that no earlier answer can
// pass for a new one.
struct KindCase {
    RequesterKind kind;
    bool shell;
    bool vlm;
    bool probe_ok;
};

class RequesterKinds : public testing::TestWithParam<KindCase> {};

TEST_P(RequesterKinds, AnswerAsTheKindSays) {
    const KindCase c = GetParam();
    nwtest::InstalledWorkstation iw(nwtest::demo_like_world(c.kind));
    ws::Workstation& w = iw.ws();

    port::Registers r = zero_regs();
    r.ax = 0xDC00;
    w.int21(r);
    EXPECT_EQ(r.cx != 0, c.shell) << "DCh";

    r = zero_regs();
    r.ax = 0xEF03;
    // A marker: the shell must replace it with the segment of its table, so clear carry alone does
    // not count as an answer.
    r.es = 0x1234;
    w.int21(r);
    EXPECT_EQ(!carry(r) && r.es != 0x1234, c.shell) << "EF03h";

    r = zero_regs();
    r.ax = 0x7A20;
    w.int2f(r);
    EXPECT_EQ(r.ax == 0, c.vlm) << "INT 2Fh";
    if (c.vlm) {
        EXPECT_EQ(r.es, w.vlm_entry().segment);
        EXPECT_EQ(r.bx, w.vlm_entry().offset);
    } else {
        // An unanswered query leaves AX as it was.
        EXPECT_EQ(r.ax, 0x7A20);
    }

    r = zero_regs();
    // BP and the flags get recognisable values because the far call must return both unchanged,
    // whether or not the probe succeeds.
    r.bp = 0xBEEF;
    r.flags = 0x0203;
    w.far_call(w.vlm_entry(), r, 0, 0x40, 1);
    EXPECT_EQ(r.ax == 0, c.vlm && c.probe_ok) << "probe";
    EXPECT_EQ(r.bp, 0xBEEF);
    EXPECT_EQ(r.flags, 0x0203);

    r = zero_regs();
    r.cx = nwtest::kVlmHandle;
    nwtest::vlm(w, r, 0x10, 5);
    EXPECT_EQ(r.ax == 0, c.vlm) << "VLM in use";
}

INSTANTIATE_TEST_SUITE_P(AllKinds, RequesterKinds,
                         testing::Values(KindCase{RequesterKind::Shell, true, false, false},
                                         KindCase{RequesterKind::Vlm, false, true, true},
                                         KindCase{RequesterKind::Both, true, true, true},
                                         KindCase{RequesterKind::BothNoProbe, true, true, false},
                                         KindCase{RequesterKind::None, false, false, false}));

TEST(RequesterKinds, QueryWithNonzeroBxIsNotAnswered) {
    nwtest::InstalledWorkstation iw(nwtest::demo_like_world(RequesterKind::Vlm));
    port::Registers r = zero_regs();
    r.ax = 0x7A20;
    // BX is the only difference from the query that succeeds above.
    r.bx = 1;
    iw.ws().int2f(r);
    EXPECT_EQ(r.ax, 0x7A20);
}

TEST(RequesterKinds, FarCallToAnotherAddressFailsWithoutCrashing) {
    nwtest::InstalledWorkstation iw(nwtest::demo_like_world(RequesterKind::Vlm));
    port::Registers r = zero_regs();
    port::FarPtr elsewhere = iw.ws().vlm_entry();
    // One byte past the real entry, in the same segment.
    elsewhere.offset = static_cast<uint16_t>(elsewhere.offset + 1);
    iw.ws().far_call(elsewhere, r, 0, 0x40, 1);
    // AX was 0 before the call and 0 means success, so the failure has to be written into AX.
    EXPECT_NE(r.ax, 0);
}

}  // namespace
