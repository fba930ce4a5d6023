// A machine owns what it knows: workstations in one process, even in one
// thread, share no failure, no count of answers and no end of a run.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "host_port/machine.h"
#include "tests/workstation/workstation_fixture.h"
#include "workstation/workstation.h"

namespace {

using nwtest::carry;
using nwtest::zero_regs;

// A workstation on the process's host memory, not installed: its calls are
// made on it directly. Its run's ends are recorded.
struct Station {
    explicit Station(nwworld::World world) : w(std::move(world), port::host::memory()) {
        w.on_exit = [this](int status) { ends.push_back(status); };
    }

    port::Registers call(uint16_t ax, uint16_t bx = 0, const char* name = nullptr) {
        port::Registers r = zero_regs();
        r.ax = ax;
        r.bx = bx;
        if (name) {
            const port::FarPtr p = port::to_far(name);
            r.ds = p.segment;
            r.dx = p.offset;
        }
        w.int21(r);
        return r;
    }
    // Creates a host file and closes it again; the close's registers.
    port::Registers create_and_close(const char* name) {
        const port::Registers made = call(0x3C00, 0, name);
        EXPECT_FALSE(carry(made)) << name;
        return call(0x3E00, made.ax);
    }
    bool answers_ncp() { return nwtest::ncp(w, 23, nwtest::nw23(0x11), 128).code == 0; }

    ws::Workstation w;
    std::vector<int> ends;
};

nwworld::World with_failing_close() {
    nwworld::World world = nwtest::demo_like_world(nwworld::RequesterKind::Both);
    nwworld::Fault f;
    f.kind = nwworld::Fault::Kind::HostClose;
    f.nth = 1;
    f.host_error = EIO;
    world.faults.push_back(f);
    return world;
}

class MachineState : public nwtest::InFreshDirectory {};

TEST_F(MachineState, OneStationFailingStopsNoOtherInTheSameThread) {
    Station a(with_failing_close());
    Station b(nwtest::demo_like_world(nwworld::RequesterKind::Both));
    ASSERT_TRUE(a.answers_ncp());
    ASSERT_TRUE(b.answers_ncp());

    const port::Registers failed = a.create_and_close("a.out");
    EXPECT_EQ(failed.ax >> 8, 0x3E) << "a close that failed below is not answered";
    EXPECT_TRUE(a.w.stopped());
    EXPECT_EQ(a.ends, std::vector<int>{1});
    EXPECT_EQ(a.w.exit_status(0), 1);
    EXPECT_EQ(a.call(0x3000).ax, 0x3000) << "a stopped station answers nothing more";

    // B answers on: DOS, a close of its own, a server, and an honest end.
    EXPECT_FALSE(b.w.stopped());
    EXPECT_NE(b.call(0x3000).ax, 0x3000);
    EXPECT_FALSE(carry(b.create_and_close("b.out")));
    EXPECT_TRUE(b.answers_ncp());
    EXPECT_EQ(b.w.run_log().answered_requests(), 2u);
    EXPECT_FALSE(b.w.failures().failed());
    b.call(0x4C00);
    EXPECT_EQ(b.ends, std::vector<int>{0});
    EXPECT_EQ(b.w.exit_status(0), 0);
}

TEST_F(MachineState, AStationBuiltAfterAnotherEndedStartsClean) {
    {
        Station first(with_failing_close());
        ASSERT_TRUE(first.answers_ncp());
        first.create_and_close("first.out");
        ASSERT_TRUE(first.w.stopped());
    }
    Station second(nwtest::demo_like_world(nwworld::RequesterKind::Both));
    EXPECT_EQ(second.w.run_log().answered_requests(), 0u);
    EXPECT_FALSE(carry(second.create_and_close("second.out")));
    EXPECT_TRUE(second.answers_ncp());
    EXPECT_EQ(second.w.run_log().answered_requests(), 1u);
    second.call(0x4C00);
    EXPECT_EQ(second.ends, std::vector<int>{0});
    EXPECT_EQ(second.w.exit_status(0), 0) << "the first station's failure is not the second's";
}

}  // namespace
