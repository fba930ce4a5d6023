/*
 * Reduces a finished program run to plain values and checks two such runs against each other.
 * outcome_of gathers the output, the saved world and the frames that trace_frames cuts out of the
 * pcap file; expect_same_outcome then compares two of these under the caller's case name. The
 * fixture skips its tests unless the dos build is the one under test.
 */
#include "tests/programs/build_comparison.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>

namespace nwtest {

void BothBuildsScenario::SetUp() {
    if (program_build() != ProgramBuild::Dos)
        GTEST_SKIP() << "compares the two builds; runs among the dos build's scenarios";
    ProgramScenario::SetUp();
}

std::vector<std::string> trace_frames(const std::filesystem::path& trace) {
    std::ifstream in(trace, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    std::vector<std::string> frames;
    // The pcap file header takes 24 bytes. A missing or shorter file yields no frames and fails
    // the size check after the loop.
    size_t at = 24;
    while (at + 16 <= bytes.size()) {
        // The captured length is a little-endian field 8 bytes into the 16-byte record header; its
        // low three bytes are read, enough for lengths below 16 MiB.
        const auto length = static_cast<size_t>(static_cast<uint8_t>(bytes[at + 8]) |
                                                static_cast<uint8_t>(bytes[at + 9]) << 8 |
                                                static_cast<uint8_t>(bytes[at + 10]) << 16);
        // Starting 8 bytes in drops the capture time but keeps both length fields, so a 60-byte
        // packet gives a 68-byte string.
        frames.push_back(bytes.substr(at + 8, 8 + length));
        at += 16 + length;
    }
    EXPECT_EQ(at, bytes.size()) << trace;
    return frames;
}

RunOutcome outcome_of(WorldDir& w, const ProgramResult& result,
                      const std::filesystem::path& trace) {
    RunOutcome o;
    o.result = result;
    o.has_printq_out = w.has_printq_out();
    if (o.has_printq_out) o.printq_out = w.printq_out();
    o.saved = w.saved();
    o.frames = trace_frames(trace);
    return o;
}

void expect_same_outcome(const RunOutcome& expected, const RunOutcome& got,
                         const std::string& what) {
    EXPECT_EQ(got.result.out, expected.result.out) << what;
    EXPECT_EQ(got.result.status, expected.result.status) << what << "\n" << got.result.err;
    EXPECT_EQ(got.has_printq_out, expected.has_printq_out) << what;
    EXPECT_TRUE(got.printq_out == expected.printq_out) << what;
    EXPECT_EQ(got.saved, expected.saved) << what;
    // The loop indexes got.frames by the expected count, so differing counts must end the function
    // here.
    ASSERT_EQ(got.frames.size(), expected.frames.size()) << what;
    for (size_t i = 0; i < expected.frames.size(); ++i)
        EXPECT_TRUE(got.frames[i] == expected.frames[i]) << what << ": frame " << i;
}

}  // namespace nwtest
