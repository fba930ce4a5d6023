// The NCP requests of KESTOR runs as tshark decodes them from the trace:
// which requests in which order, in both formats and on the failure paths,
// and that none is malformed but the older finish request, which keeps its
// 7-byte form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/world_dir.h"
#include "tests/support/tshark.h"

namespace {

// Each test runs KESTOR in a fresh WorldDir with NWTRACE naming a pcap file, then has tshark read
// that file once the program has ended. The two helpers flatten tshark's columns into short
// strings, so a whole conversation is compared with one expected string. Expected sequences are
// joined from shared start and take prefixes plus the tail in which the cases differ. Without
// tshark the tests skip.
class KestorTrace : public nwtest::ProgramScenario {};

using nwtest::WorldDir;

using nwtest::tshark;

// The requests in order as "function/subfunction" ("72" for function 72), a
// run of equal requests written once with its count: "72x21".
std::string request_sequence(const std::string& trace) {
    std::istringstream lines(
        tshark(trace, "-Y 'ncp.type == 0x2222' -T fields -e ncp.func -e ncp.subfunc"));
    std::vector<std::pair<std::string, int>> runs;
    std::string line;
    while (std::getline(lines, line)) {
        // With no tab, find gives npos: substr then takes the whole line as the function, and the
        // subfunction is empty.
        const size_t tab = line.find('\t');
        // Base 0 lets stoul accept decimal or 0x-prefixed hexadecimal, so the text is the same
        // whichever form tshark prints.
        const std::string func = std::to_string(std::stoul(line.substr(0, tab), nullptr, 0));
        const std::string sub = tab == std::string::npos ? "" : line.substr(tab + 1);
        const std::string request = sub.empty() ? func : func + "/" + sub;
        // Only requests without a subfunction are merged. Two 23/17 in a row stay "23/17 23/17",
        // while 21 consecutive 72s become "72x21".
        if (!runs.empty() && runs.back().first == request && sub.empty()) {
            ++runs.back().second;
        } else {
            runs.emplace_back(request, 1);
        }
    }
    std::string sequence;
    for (const auto& [request, count] : runs) {
        if (!sequence.empty()) sequence += ' ';
        sequence += request;
        if (count > 1) {
            sequence += 'x';
            sequence += std::to_string(count);
        }
    }
    return sequence;
}

// Function and subfunction of each frame tshark cannot decode.
std::string malformed_requests(const std::string& trace) {
    // The filter does not select requests, so a malformed reply would show up too. A line
    // "0x2222", tab, "114" becomes "0x2222 114;", and no malformed frame gives an empty string.
    std::string out = tshark(trace, "-2 -Y _ws.malformed -T fields -e ncp.type -e ncp.subfunc");
    for (char& c : out) {
        if (c == '\t') c = ' ';
        if (c == '\n') c = ';';
    }
    return out;
}

// The formats differ here only in the connection information request, 23/28 or 23/22; the queue
// lookup 23/53 and the attach 23/111 are shared.
const std::string START_NEWER = "23/17 23/17 23/28 23/53 23/111";
const std::string START_OLDER = "23/17 23/17 23/22 23/53 23/111";
// List, entry, then the service, which asks the file size and reads the entry again.
const std::string TAKE_NEWER = "23/17 23/129 23/17 23/122 23/17 23/124 23/17 23/135 23/17 23/122";
// The same steps as in the newer format, with 107, 108, 113 and 120 in place of 129, 122, 124 and
// 135.
const std::string TAKE_OLDER = "23/17 23/107 23/17 23/108 23/17 23/113 23/17 23/120 23/17 23/108";

// The cases fill this by position, so a new or moved field means changing every initializer.
struct TraceCase {
    const char* what;
    const char* version;
    size_t job_size;       // no job at all when 0
    nlohmann::json fault;  // null for none
    bool read_only_output;
    std::string requests;
    std::string malformed;
};

TEST_F(KestorTrace, RequestsInOrderAndWellFormed) {
    if (!nwtest::tshark_available()) GTEST_SKIP() << "tshark is not installed";
    const nlohmann::json none;
    // The first 8192 bytes take eight 72 requests, as the failed read case shows, so 1024 bytes
    // each. 20000 bytes need 20 of them, and a complete copy makes one more, hence 72x21. After
    // the 66, the tail is finish (131 or 114) or abort (132 or 115), then detach (112).
    const TraceCase cases[] = {
        {"newer format", "3.11", 20000, none, false,
         START_NEWER + " " + TAKE_NEWER + " 23/17 23/135 72x21 66 23/17 23/131 23/112", ""},
        {"older format", "3.10", 20000, none, false,
         START_OLDER + " " + TAKE_OLDER + " 23/17 23/120 72x21 66 23/17 23/114 23/112",
         "0x2222 114;"},
        {"empty queue detaches", "3.11", 0, none, false, START_NEWER + " 23/17 23/129 23/112", ""},
        {"refused file size aborts and detaches",
         "3.11",
         20000,
         {{"ncp", "23/135"}, {"completion", 255}, {"nth", 2}},
         false,
         START_NEWER + " " + TAKE_NEWER + " 23/17 23/135 66 23/17 23/132 23/112",
         ""},
        {"output file refused aborts and detaches", "3.10", 20000, none, true,
         START_OLDER + " " + TAKE_OLDER + " 23/17 23/120 66 23/17 23/115 23/112", ""},
        {"refused service detaches",
         "3.10",
         20000,
         {{"ncp", "23/113"}, {"completion", 0xD5}},
         false,
         START_OLDER + " 23/17 23/107 23/17 23/108 23/17 23/113 23/112",
         ""},
        {"failed read aborts",
         "3.11",
         20000,
         {{"dos", "read"}, {"nth", 2}, {"error", 5}},
         false,
         START_NEWER + " " + TAKE_NEWER + " 23/17 23/135 72x8 66 23/17 23/132 23/112",
         ""},
    };
    for (const TraceCase& c : cases) {
        WorldDir w("shell", c.version);
        if (c.job_size != 0) w.add_job(1, nwtest::job_bytes(c.job_size));
        // A default-constructed json is null, which is how the cases passing none run without a
        // fault.
        if (!c.fault.is_null()) w.add_fault(c.fault);
        if (c.read_only_output) {
            { std::ofstream(w.cwd / "printq.out") << "x"; }
            // Write permission goes only after the file exists with its content, since the run
            // must find a printq.out it cannot open for writing.
            std::filesystem::permissions(w.cwd / "printq.out",
                                         std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
        }
        const std::string trace = (w.root / "kestor.pcap").string();
        const nwtest::ProgramResult r = w.kestor({"FS1", "PRINTQ_0"}, {{"NWTRACE", trace}});
        // ASSERT leaves the test at once, so a missing trace also ends the remaining cases instead
        // of handing tshark a file that is not there.
        ASSERT_TRUE(std::filesystem::exists(trace)) << c.what << "\n" << r.err;
        EXPECT_EQ(request_sequence(trace), c.requests) << c.what;
        EXPECT_EQ(malformed_requests(trace), c.malformed) << c.what;
    }
}

TEST_F(KestorTrace, LongNamesReachTheServerWhole) {
    if (!nwtest::tshark_available()) GTEST_SKIP() << "tshark is not installed";
    WorldDir w;
    const std::string trace = (w.root / "kestor.pcap").string();
    // 1 + 47 + 1 characters; the distinct last letter makes a name cut short at the end easy to
    // see.
    const std::string queue = "q" + std::string(47, 'x') + "z";  // 49 characters
    w.kestor({"fs1", queue}, {{"NWTRACE", trace}});
    std::string upper = queue;
    // toupper is defined only for unsigned char values and EOF, hence the inner cast.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The comparison covers the entire output, so it also requires exactly one lookup request,
    // carrying the name in upper case.
    EXPECT_EQ(tshark(trace,
                     "-Y 'ncp.subfunc == 53 && ncp.type == 0x2222' -T fields -e "
                     "ncp.object_name"),
              upper + "\n");
}

}  // namespace
