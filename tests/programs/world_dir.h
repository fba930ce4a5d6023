// A world of its own in a fresh temporary directory, for one scenario: the
// world's JSON before the run, the directory the program runs in, and what
// the world holds afterwards.
#ifndef NW_TESTS_PROGRAMS_WORLD_DIR_H
#define NW_TESTS_PROGRAMS_WORLD_DIR_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/programs/program_run.h"

namespace nwtest {

// The build whose programs the scenarios run, named by NW_PROGRAM_BUILD:
// the host programs ("host", or unset) or KESTOR.COM and MUNDIVEL.COM under
// dosrun ("dos"). CTest runs every scenario once with each.
enum class ProgramBuild { Host, Dos };
ProgramBuild program_build();
// The .COM file of a program ("KESTOR.COM"): in NW_DOS_PROGRAMS, else in
// the dos preset's build folder.
std::filesystem::path dos_program(const std::string& name);
// The name under which the simulated machine reports its own failures for
// `program` ("kestor"), with ": ": the program's own on the host build,
// dosrun's on the dos build.
std::string machine_name_prefix(const std::string& program);
// Whether DOS cannot pass these arguments to a program: their command tail
// is longer than 126 characters, which dosrun refuses with status 2.
bool too_long_for_dos(const std::vector<std::string>& arguments);

// The fixture of every scenario: on the dos build it skips the scenario,
// saying so, when the .COM files are not built.
class ProgramScenario : public testing::Test {
protected:
    void SetUp() override;
};

// `size` bytes in which every byte value occurs (CR, LF and Ctrl-Z among them).
std::string job_bytes(size_t size, unsigned seed = 0);

class WorldDir {
public:
    // Server FS1 of `version`, users SUPERVISOR, ALICE and BOB, the
    // workstation's connection 5 to it logged in as ALICE, and queue PRINTQ_0
    // whose Q_SERVERS holds ALICE and no job.
    explicit WorldDir(const std::string& requester = "shell", const std::string& version = "3.11");
    ~WorldDir();
    WorldDir(const WorldDir&) = delete;
    WorldDir& operator=(const WorldDir&) = delete;

    nlohmann::json world;               // written before every run
    long file_size_limit = -1;          // the runs' RLIMIT_FSIZE in bytes, -1: none
    std::optional<ProgramBuild> build;  // the build that runs; unset: program_build()
    const std::filesystem::path root;   // removed at the end
    const std::filesystem::path dir;    // the world: NWSTATION
    const std::filesystem::path cwd;    // where the programs run

    nlohmann::json& queue();  // PRINTQ_0 in `world`
    void add_job(uint32_t number, const std::string& bytes, uint16_t type = 0);
    void add_fault(const nlohmann::json& fault);

    ProgramResult kestor(const std::vector<std::string>& arguments = {"FS1", "PRINTQ_0"},
                         const std::map<std::string, std::string>& env = {});
    ProgramResult mundivel(const std::vector<std::string>& arguments, const std::string& input,
                           const std::map<std::string, std::string>& env = {});

    // world.json as the last run left it, with the stations' state of
    // stations.json in it, and PRINTQ_0's jobs and Q_SERVERS in it.
    nlohmann::json saved() const;
    nlohmann::json saved_jobs() const;
    std::vector<std::string> saved_queue_servers() const;
    // Whether some station is still attached to PRINTQ_0 as its server.
    bool station_attached() const;
    bool has_printq_out() const;
    std::string printq_out() const;

    // Writes `world` into world.json, as every run does first.
    void write_world() const;
    // Files the world directory holds that no saved job names: temporary
    // world files and job files (empty when nothing was left behind; the
    // spares of world.json and stations.json are the world's own).
    std::vector<std::string> leftovers() const;

private:
    ProgramResult run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input, const std::map<std::string, std::string>& env);
};

// Whether the saved world shows the job taken for service by some station.
bool job_in_service(const nlohmann::json& job);

}  // namespace nwtest

#endif
