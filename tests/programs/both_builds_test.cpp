// The host programs and the .COM files under dosrun side by side on twin
// worlds: the same output, status, "printq.out", world afterwards and NCP
// frames, byte for byte (sequence numbers included; only the capture times
// differ).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/programs/build_comparison.h"

namespace {

using nwtest::ProgramBuild;
using nwtest::ProgramResult;
using nwtest::WorldDir;

using BothBuilds = nwtest::BothBuildsScenario;

// Runs `program` on a world that `prepare` builds, with the given build.
nwtest::RunOutcome run_on(
    ProgramBuild build, const std::function<void(WorldDir&)>& prepare,
    const std::function<ProgramResult(WorldDir&, const std::string& trace)>& program) {
    // The world is built afresh on each call, so the second build never starts from what the first
    // one changed.
    WorldDir w;
    w.build = build;
    prepare(w);
    const std::string trace = (w.root / "t.pcap").string();
    const ProgramResult result = program(w, trace);
    // The outcome holds its own copies of output, saved world and frames, so it can be compared
    // after w has gone out of scope.
    return nwtest::outcome_of(w, result, trace);
}

// Both callbacks are called twice, once for each build, so they must build the same world and pass
// the same arguments each time; anything that varies between calls would show up as a difference
// between the builds.
void expect_same(const std::function<void(WorldDir&)>& prepare,
                 const std::function<ProgramResult(WorldDir&, const std::string&)>& program,
                 const std::string& what) {
    const nwtest::RunOutcome host = run_on(ProgramBuild::Host, prepare, program);
    // Two empty traces would compare equal, and the case would pass without a single frame
    // checked.
    EXPECT_FALSE(host.frames.empty()) << what;
    nwtest::expect_same_outcome(host, run_on(ProgramBuild::Dos, prepare, program), what);
}

void world_of(WorldDir& w, const std::string& requester, const std::string& version) {
    w.world["requester"] = requester;
    w.world["servers"][0]["version"] = version;
}

TEST_F(BothBuilds, KestorSendsTheSameFrames) {
    // Four requesters by three versions make 12 cases, each run once per build.
    for (const char* requester : {"shell", "vlm", "both", "both-noprobe"}) {
        for (const char* version : {"2.15", "3.11", "4.0"}) {
            expect_same(
                [&](WorldDir& w) {
                    world_of(w, requester, version);
                    w.add_job(3, nwtest::job_bytes(20000, 3));
                    w.add_job(4, nwtest::job_bytes(10, 4));
                },
                [](WorldDir& w, const std::string& trace) {
                    return w.kestor({"FS1", "PRINTQ_0"}, {{"NWTRACE", trace}});
                },
                std::string("KESTOR ") + requester + " " + version);
        }
    }
}

TEST_F(BothBuilds, KestorFailuresSendTheSameFrames) {
    // Each fault is injected alone into its own world, so a difference can be traced to the one
    // named in the case text.
    const nlohmann::json faults[] = {
        {{"ncp", "23/135"}, {"completion", 255}, {"nth", 2}},
        {{"dos", "read"}, {"nth", 2}, {"error", 5}},
        {{"dos", "write"}, {"after", 8193}},
        {{"ncp", "23/131"}, {"completion", 0xD6}},
    };
    for (const nlohmann::json& fault : faults) {
        expect_same(
            [&](WorldDir& w) {
                w.add_job(1, nwtest::job_bytes(20000));
                w.add_fault(fault);
            },
            [](WorldDir& w, const std::string& trace) {
                return w.kestor({"FS1", "PRINTQ_0"}, {{"NWTRACE", trace}});
            },
            "KESTOR " + fault.dump());
    }
}

TEST_F(BothBuilds, MundivelSendsTheSameFrames) {
    for (const char* requester : {"shell", "vlm"}) {
        for (const char* key : {"a", "d"}) {
            expect_same(
                [&](WorldDir& w) {
                    world_of(w, requester, "3.11");
                    // SUPERVISOR is also the login of the other tests in which MUNDIVEL changes
                    // the queue's servers.
                    w.world["connections"][0]["user"] = "SUPERVISOR";
                },
                [&](WorldDir& w, const std::string& trace) {
                    // The names are given in lower case, so the frames also show whether both
                    // builds treat case alike.
                    return w.mundivel({"bob", "fs1", "printq_0"}, key, {{"NWTRACE", trace}});
                },
                std::string("MUNDIVEL ") + requester + " " + key);
        }
    }
}

}  // namespace
