// The host programs and the .COM files under dosrun side by side on twin
// worlds: the same output, status, "printq.out", world afterwards and NCP
// frames, byte for byte (sequence numbers included; only the capture times
// differ).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/world_dir.h"

namespace {

using nwtest::ProgramBuild;
using nwtest::ProgramResult;
using nwtest::WorldDir;

class BothBuilds : public nwtest::ProgramScenario {
protected:
    void SetUp() override {
        // Needs the .COM files; runs once, with the dos build's scenarios.
        if (nwtest::program_build() != ProgramBuild::Dos)
            GTEST_SKIP() << "compares the two builds; runs among the dos build's scenarios";
        nwtest::ProgramScenario::SetUp();
    }
};

// The frames of a pcap file, without the capture times of their record headers.
std::vector<std::string> trace_frames(const std::filesystem::path& trace) {
    std::ifstream in(trace, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    std::vector<std::string> frames;
    size_t at = 24;
    while (at + 16 <= bytes.size()) {
        const auto length = static_cast<size_t>(static_cast<uint8_t>(bytes[at + 8]) |
                                                static_cast<uint8_t>(bytes[at + 9]) << 8 |
                                                static_cast<uint8_t>(bytes[at + 10]) << 16);
        frames.push_back(bytes.substr(at + 8, 8 + length));
        at += 16 + length;
    }
    EXPECT_EQ(at, bytes.size()) << trace;
    return frames;
}

struct Outcome {
    ProgramResult result;
    bool has_printq_out = false;
    std::string printq_out;
    nlohmann::json saved;
    std::vector<std::string> frames;
};

// Runs `program` on a world that `prepare` builds, with the given build.
Outcome run_on(ProgramBuild build, const std::function<void(WorldDir&)>& prepare,
               const std::function<ProgramResult(WorldDir&, const std::string& trace)>& program) {
    WorldDir w;
    w.build = build;
    prepare(w);
    const std::string trace = (w.root / "t.pcap").string();
    Outcome o;
    o.result = program(w, trace);
    o.has_printq_out = w.has_printq_out();
    if (o.has_printq_out) o.printq_out = w.printq_out();
    o.saved = w.saved();
    o.frames = trace_frames(trace);
    return o;
}

void expect_same(const std::function<void(WorldDir&)>& prepare,
                 const std::function<ProgramResult(WorldDir&, const std::string&)>& program,
                 const std::string& what) {
    const Outcome host = run_on(ProgramBuild::Host, prepare, program);
    const Outcome dos = run_on(ProgramBuild::Dos, prepare, program);
    EXPECT_EQ(dos.result.out, host.result.out) << what;
    EXPECT_EQ(dos.result.status, host.result.status) << what << "\n" << dos.result.err;
    EXPECT_EQ(dos.has_printq_out, host.has_printq_out) << what;
    EXPECT_TRUE(dos.printq_out == host.printq_out) << what;
    EXPECT_EQ(dos.saved, host.saved) << what;
    EXPECT_FALSE(host.frames.empty()) << what;
    ASSERT_EQ(dos.frames.size(), host.frames.size()) << what;
    for (size_t i = 0; i < host.frames.size(); ++i)
        EXPECT_TRUE(dos.frames[i] == host.frames[i]) << what << ": frame " << i;
}

void world_of(WorldDir& w, const std::string& requester, const std::string& version) {
    w.world["requester"] = requester;
    w.world["servers"][0]["version"] = version;
}

TEST_F(BothBuilds, KestorSendsTheSameFrames) {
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
                    w.world["connections"][0]["user"] = "SUPERVISOR";
                },
                [&](WorldDir& w, const std::string& trace) {
                    return w.mundivel({"bob", "fs1", "printq_0"}, key, {{"NWTRACE", trace}});
                },
                std::string("MUNDIVEL ") + requester + " " + key);
        }
    }
}

}  // namespace
