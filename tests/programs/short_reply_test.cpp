// Each request of KESTOR and MUNDIVEL answered by a success that carries no
// reply bytes: the host program and the .COM under dosrun, each run twice on
// twin worlds, give the same output, status, "printq.out", world afterwards
// and NCP frames, byte for byte (only the capture times differ).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/build_comparison.h"
#include "tests/support/tshark.h"

namespace {

using nwtest::ProgramBuild;
using nwtest::ProgramResult;
using nwtest::WorldDir;

using ShortReplies = nwtest::BothBuildsScenario;

// One request of a run, as the world's faults name it: "23/129" or "72",
// and which of the requests with that name it is.
struct Request {
    std::string ncp;
    int nth;
    int status;        // the program's exit status when that request gets no reply bytes
    const char* what;  // what the program makes of it
};

// The requests of a trace in order, each named as a fault names it.
std::vector<std::string> requests_of(const std::filesystem::path& trace) {
    std::istringstream lines(
        nwtest::tshark(trace, "-Y 'ncp.type == 0x2222' -T fields -e ncp.func -e ncp.subfunc"));
    std::vector<std::string> names;
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        const std::string func = std::to_string(std::stoul(line.substr(0, tab), nullptr, 0));
        const std::string sub = tab == std::string::npos ? "" : line.substr(tab + 1);
        names.push_back(sub.empty() ? func : func + "/" + sub);
    }
    return names;
}

struct Outcome : nwtest::RunOutcome {
    std::vector<std::string> requests;  // decoded by tshark, when asked for
};

// The world with each station named "station": a station is its process,
// which differs between runs (a detach that never reached the server leaves
// the station attached).
nlohmann::json without_station_names(nlohmann::json j) {
    if (j.is_object()) {
        for (auto& [key, value] : j.items())
            value = key == "station" ? nlohmann::json("station") : without_station_names(value);
    } else if (j.is_array()) {
        for (auto& value : j) value = without_station_names(value);
    }
    return j;
}

using Prepare = std::function<void(WorldDir&)>;
using Program = std::function<ProgramResult(WorldDir&, const std::map<std::string, std::string>&)>;

Outcome run_on(ProgramBuild build, const Prepare& prepare, const Program& program,
               const nlohmann::json& fault, bool decode_requests = false) {
    WorldDir w;
    w.build = build;
    prepare(w);
    if (!fault.is_null()) w.add_fault(fault);
    const std::filesystem::path trace = w.root / "t.pcap";
    Outcome o;
    static_cast<nwtest::RunOutcome&>(o) =
        nwtest::outcome_of(w, program(w, {{"NWTRACE", trace.string()}}), trace);
    o.saved = without_station_names(o.saved);
    if (decode_requests) o.requests = requests_of(trace);
    return o;
}

// The table lists every request of an undisturbed run, in order; then each
// of them in turn gets a success with no reply bytes, on both builds, twice.
void each_request_short(const Prepare& prepare, const Program& program,
                        const std::vector<Request>& table, const std::string& name) {
    if (nwtest::tshark_available()) {
        std::vector<std::string> listed;
        for (const Request& r : table) listed.push_back(r.ncp);
        EXPECT_EQ(run_on(ProgramBuild::Host, prepare, program, nullptr, true).requests, listed)
            << name << ": the table and an undisturbed run differ";
    }
    for (const Request& r : table) {
        const nlohmann::json fault = {{"ncp", r.ncp}, {"completion", 0}, {"nth", r.nth}};
        const std::string what = name + " " + fault.dump() + " (" + r.what + ")";
        const Outcome host = run_on(ProgramBuild::Host, prepare, program, fault);
        EXPECT_EQ(host.result.status, r.status) << what << "\n" << host.result.out;
        nwtest::expect_same_outcome(host, run_on(ProgramBuild::Host, prepare, program, fault),
                                    what + ", host again");
        const Outcome dos = run_on(ProgramBuild::Dos, prepare, program, fault);
        nwtest::expect_same_outcome(host, dos, what + ", dos");
        nwtest::expect_same_outcome(dos, run_on(ProgramBuild::Dos, prepare, program, fault),
                                    what + ", dos again");
    }
}

// KESTOR's requests in order: start and attach, the list, the entry, the
// service (which asks the size and reads the entry again), the size, the
// copy (72: three reads of the 2560-byte job and the one at its end), the
// close, finish and detach. The shell route asks the version (23/17) before
// each queue call; the VLM route asks the requester instead.
std::vector<Request> kestor_requests(bool shell) {
    const std::vector<Request> all = {
        {"23/17", 1, 0, "a version of 0 chooses the newer format"},
        {"23/17", 2, 0, ""},
        {"23/28", 1, 0, "connection information: name and ID 0"},
        {"23/53", 1, 1, "queue ID 0: attaching it fails"},
        {"23/111", 1, 1, "the server never attached: the service is refused"},
        {"23/17", 3, 0, ""},
        {"23/129", 1, 1, "no jobs listed: \"there are no jobs in the print queue\""},
        {"23/17", 4, 0, ""},
        {"23/122", 1, 0, "an entry of zeros: the service still takes job 3"},
        {"23/17", 5, 0, ""},
        {"23/124", 1, 1, "the server took no job; the size of job 0 is refused"},
        {"23/17", 6, 0, ""},
        {"23/135", 1, 0, "the service's own size request"},
        {"23/17", 7, 0, ""},
        {"23/122", 2, 1, "the entry read back is zeros: job 0 is refused, job 3 stays"},
        {"23/17", 8, 0, ""},
        {"23/135", 2, 0, "a size of 0: the job is copied whole and finished"},
        {"72", 1, 1, "a read with no count fails the DOS read: the job is aborted"},
        {"72", 2, 1, ""},
        {"72", 3, 1, ""},
        {"72", 4, 0, "the read at the end of the file"},
        {"66", 1, 0, ""},
        {"23/17", 9, 0, ""},
        {"23/131", 1, 0, ""},
        {"23/112", 1, 0, "the server never detached: the station stays attached"},
    };
    std::vector<Request> out;
    for (const Request& r : all)
        if (shell || r.ncp != "23/17") out.push_back(r);
    return out;
}

void kestor_each_request_short(const std::string& requester) {
    each_request_short(
        [&](WorldDir& w) {
            w.world["requester"] = requester;
            w.add_job(3, nwtest::job_bytes(2560, 3));
        },
        [](WorldDir& w, const std::map<std::string, std::string>& env) {
            return w.kestor({"FS1", "PRINTQ_0"}, env);
        },
        kestor_requests(requester == "shell"), "KESTOR " + requester);
}

TEST_F(ShortReplies, EachKestorRequestOnTheShell) { kestor_each_request_short("shell"); }

TEST_F(ShortReplies, EachKestorRequestOnTheVlm) { kestor_each_request_short("vlm"); }

// MUNDIVEL sends one request, whose reply has no bytes anyway. The success
// is reported though the set is unchanged: the fault answers in place of
// the server.
TEST_F(ShortReplies, EachMundivelRequest) {
    struct Case {
        const char* requester;
        const char* key;
        Request request;
    };
    const Case cases[] = {
        {"shell", "a", {"23/65", 1, 0, "added, as the server was never asked"}},
        {"shell", "d", {"23/66", 1, 0, "removed, as the server was never asked"}},
        {"vlm", "a", {"23/65", 1, 0, "added, as the server was never asked"}},
        {"vlm", "d", {"23/66", 1, 0, "removed, as the server was never asked"}},
    };
    for (const Case& c : cases) {
        const std::string key = c.key;
        each_request_short(
            [&](WorldDir& w) {
                w.world["requester"] = c.requester;
                w.world["connections"][0]["user"] = "SUPERVISOR";
            },
            [&](WorldDir& w, const std::map<std::string, std::string>& env) {
                return w.mundivel({"bob", "fs1", "printq_0"}, key, env);
            },
            {c.request}, std::string("MUNDIVEL ") + c.requester + " " + c.key);
    }
}

}  // namespace
