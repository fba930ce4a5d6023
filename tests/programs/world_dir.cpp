/*
 * Gives a scenario a throwaway world on disk, runs a program against it and reads back what it
 * left. A scenario edits `world` in memory and adds jobs, whose bytes go to disk at once. run()
 * then writes world.json, starts the program and replaces `world` with the saved state, so
 * consecutive runs carry on from one another. The queries read the disk afresh on each call and do
 * not look at `world`.
 */
#include "tests/programs/world_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nwtest {

namespace {

// mkdtemp fills in the X's in place, so the pattern has to be a writable array. The returned
// pointer refers to that array, and the path copies it before the array goes out of scope.
std::filesystem::path make_root() {
    char pattern[] = "/tmp/nwworld-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    return made;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    // For an empty file this sets the fail bit of `s`, but str() still returns the empty string,
    // so an empty printq.out reads as "" and does not throw.
    s << in.rdbuf();
    return s.str();
}

// The DOS console ends lines with CR LF; the scenarios expect LF.
std::string lf_line_ends(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped: "a\r\r\nb" becomes "a\r\nb", and a CR at the
        // very end of the text is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

}  // namespace

// An empty variable counts as unset. An unknown name throws instead of falling back to the host
// build, so a misspelt setting cannot pass for a run of the dos build.
ProgramBuild program_build() {
    const char* build = std::getenv("NW_PROGRAM_BUILD");
    if (build == nullptr || std::string(build).empty() || std::string(build) == "host")
        return ProgramBuild::Host;
    if (std::string(build) == "dos") return ProgramBuild::Dos;
    throw std::runtime_error(std::string("NW_PROGRAM_BUILD: no such build: ") + build);
}

std::filesystem::path dos_program(const std::string& name) {
    const char* dir = std::getenv("NW_DOS_PROGRAMS");
    return std::filesystem::path(dir && *dir ? dir : NW_DOS_PROGRAMS_DIR) / name;
}

// GTEST_SKIP returns from SetUp and keeps the test body from running. Both programs are required,
// even for a scenario that starts just one of them.
void ProgramScenario::SetUp() {
    if (program_build() != ProgramBuild::Dos) return;
    for (const char* name : {"KESTOR.COM", "MUNDIVEL.COM"}) {
        const std::filesystem::path com = dos_program(name);
        if (!std::filesystem::exists(com))
            GTEST_SKIP() << com.string() << " is not built: build the dos preset "
                         << "(cmake --preset dos && cmake --build --preset dos)";
    }
}

std::string machine_name_prefix(const std::string& program) {
    return (program_build() == ProgramBuild::Dos ? std::string("dosrun") : program) + ": ";
}

bool too_long_for_dos(const std::vector<std::string>& arguments) {
    size_t tail = 0;
    // The 1 is the blank before each argument: FS1 and PRINTQ_0 give 4 + 9 = 13. A single argument
    // of 125 characters makes 126 and still fits.
    for (const std::string& a : arguments) tail += 1 + a.size();
    return tail > 126;
}

std::string job_bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint32_t x = 0x9E3779B9u ^ seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // Odd positions hold the low byte of their index, the same for every seed; even positions
        // take the generator's top byte, as its low bits repeat after short cycles. The same size
        // and seed give the same bytes again.
        bytes[i] = static_cast<char>((i & 1) ? static_cast<uint8_t>(i) : (x >> 24));
    }
    return bytes;
}

// `dir` and `cwd` are built from `root`, so `root` must stay declared before them in the class.
WorldDir::WorldDir(const std::string& requester, const std::string& version)
    : root(make_root()), dir(root / "world"), cwd(root / "run") {
    std::filesystem::create_directories(dir / "files");
    std::filesystem::create_directories(cwd);
    // A braced list of pairs that start with a string becomes a JSON object, hence the extra
    // braces around each array of objects. The empty lists are spelled out as array() because
    // empty braces would not give an array.
    world = {
        {"requester", requester},
        {"country", 1},
        {"connections", {{{"server", "FS1"}, {"user", "ALICE"}, {"number", 5}}}},
        {"servers",
         {{{"name", "FS1"},
           {"version", version},
           {"users", {"SUPERVISOR", "ALICE", "BOB"}},
           {"queues",
            {{{"name", "PRINTQ_0"}, {"servers", {"ALICE"}}, {"jobs", nlohmann::json::array()}}}}}}},
        {"faults", nlohmann::json::array()},
    };
}

WorldDir::~WorldDir() {
    // Errors go into `ignored` because a destructor must not throw, and printq.out is often not
    // there at all.
    std::error_code ignored;
    std::filesystem::permissions(cwd / "printq.out", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root, ignored);
}

// The reference points into `world`, which run() replaces, so fetch it again after each run.
nlohmann::json& WorldDir::queue() { return world["servers"][0]["queues"][0]; }

// The file is written now, but the queue entry reaches the disk only with write_world(). Job 7
// gets files/FS1-PRINTQ_0-7, a path relative to the world directory. Repeating a number overwrites
// that file and adds a second entry.
void WorldDir::add_job(uint32_t number, const std::string& bytes, uint16_t type) {
    const std::string file = "files/FS1-PRINTQ_0-" + std::to_string(number);
    std::ofstream out(dir / file, std::ios::binary);
    out << bytes;
    queue()["jobs"].push_back({{"number", number},
                               {"file", file},
                               {"type", type},
                               {"description", "job " + std::to_string(number)},
                               {"client", "BOB"}});
}

void WorldDir::add_fault(const nlohmann::json& fault) { world["faults"].push_back(fault); }

void WorldDir::write_world() const {
    std::ofstream out(dir / "world.json");
    out << world.dump(2) << "\n";
}

ProgramResult WorldDir::run(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& input,
                            const std::map<std::string, std::string>& env) {
    write_world();
    ProgramRun r{"", arguments, cwd, env, input};
    // A scenario's own `build` wins over the environment.
    const ProgramBuild runs = build.value_or(program_build());
    if (runs == ProgramBuild::Dos) {
        r.program = NW_DOSRUN;
        // Here the emulator is the program started, and the .COM file becomes its first argument,
        // ahead of the scenario's own.
        r.arguments.insert(r.arguments.begin(), dos_program(program + ".COM").string());
    } else {
        r.program = program == "KESTOR" ? NW_KESTOR : NW_MUNDIVEL;
    }
    // Set after `env` was copied in, so the run uses this world even if the caller passed another
    // NWSTATION.
    r.env["NWSTATION"] = dir.string();
    r.file_size_limit = file_size_limit;
    ProgramResult result = run_program(r);
    if (runs == ProgramBuild::Dos) result.out = lf_line_ends(result.out);
    // What the run saved is the world of the next run.
    world = saved();
    // Faults last for one run; a scenario that wants them again has to add them again.
    world["faults"] = nlohmann::json::array();
    return result;
}

ProgramResult WorldDir::kestor(const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& env) {
    return run("KESTOR", arguments, "", env);
}

ProgramResult WorldDir::mundivel(const std::vector<std::string>& arguments,
                                 const std::string& input,
                                 const std::map<std::string, std::string>& env) {
    return run("MUNDIVEL", arguments, input, env);
}

nlohmann::json WorldDir::saved() const {
    nlohmann::json world_now = nlohmann::json::parse(read_file(dir / "world.json"));
    // The stations' state, which stations.json holds, put where world.json
    // would hold it.
    if (!std::filesystem::exists(dir / "stations.json")) return world_now;
    const nlohmann::json stations = nlohmann::json::parse(read_file(dir / "stations.json"));
    // Servers and queues are matched by name and jobs by number; an entry without a counterpart in
    // world.json is passed over. If stations.json lists job 1 alone, job 2 gets no `in_service`,
    // which is what job_in_service() tests for.
    for (const auto& s : stations["servers"])
        for (auto& server : world_now["servers"])
            if (server["name"] == s["name"])
                for (const auto& q : s["queues"])
                    for (auto& queue : server["queues"])
                        if (queue["name"] == q["name"]) {
                            if (q.contains("attached")) queue["attached"] = q["attached"];
                            for (const auto& j : q["jobs"])
                                for (auto& job : queue["jobs"])
                                    if (job["number"] == j["number"])
                                        job["in_service"] = j["in_service"];
                        }
    return world_now;
}

// Index 0 is FS1 and its PRINTQ_0, the first entries the constructor sets up.
nlohmann::json WorldDir::saved_jobs() const { return saved()["servers"][0]["queues"][0]["jobs"]; }

std::vector<std::string> WorldDir::saved_queue_servers() const {
    return saved()["servers"][0]["queues"][0]["servers"].get<std::vector<std::string>>();
}

bool WorldDir::has_printq_out() const { return std::filesystem::exists(cwd / "printq.out"); }

// Throws when the file is missing, so ask has_printq_out() first where a run may have printed
// nothing.
std::string WorldDir::printq_out() const { return read_file(cwd / "printq.out"); }

bool WorldDir::station_attached() const {
    return saved()["servers"][0]["queues"][0].contains("attached");
}

bool job_in_service(const nlohmann::json& job) { return job.contains("in_service"); }

std::vector<std::string> WorldDir::leftovers() const {
    std::vector<std::string> named;
    const nlohmann::json world_now = saved();
    for (const auto& server : world_now["servers"])
        for (const auto& queue : server["queues"])
            for (const auto& job : queue["jobs"]) named.push_back(job["file"].get<std::string>());
    std::vector<std::string> left;
    // The world's own files are passed over by exact name; anything else at this level is
    // reported.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != "world.json" && name != "stations.json" && name != "world.lock" &&
            name != "files" && name != ".world.json.spare" && name != ".stations.json.spare")
            left.push_back(name);
    }
    for (const auto& e : std::filesystem::directory_iterator(dir / "files")) {
        // The prefix gives the name the form of a job's `file` entry. If job 1 has left the queue
        // but its file remains, files/FS1-PRINTQ_0-1 is reported.
        const std::string name = "files/" + e.path().filename().string();
        if (std::find(named.begin(), named.end(), name) == named.end()) left.push_back(name);
    }
    return left;
}

}  // namespace nwtest
