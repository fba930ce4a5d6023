// A world of its own in a fresh temporary directory, for one scenario: the
// world's JSON before the run, the directory the program runs in, and what
// the world holds afterwards.
#ifndef NW_TESTS_PROGRAMS_WORLD_DIR_H
#define NW_TESTS_PROGRAMS_WORLD_DIR_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/programs/program_run.h"

namespace nwtest {

// `size` bytes in which every byte value occurs (CR, LF and Ctrl-Z among them).
std::string job_bytes(size_t size, unsigned seed = 0);

class WorldDir {
public:
    // Server FS1 of `version`, users SUPERVISOR, ALICE and BOB, the
    // workstation's connection 5 to it logged in as ALICE, and queue PRINTQ_0
    // whose Q_SERVERS holds ALICE and no job.
    explicit WorldDir(const std::string& requester = "shell",
                      const std::string& version = "3.11");
    ~WorldDir();
    WorldDir(const WorldDir&) = delete;
    WorldDir& operator=(const WorldDir&) = delete;

    nlohmann::json world;                  // written before every run
    const std::filesystem::path root;      // removed at the end
    const std::filesystem::path dir;       // the world: NWSTATION
    const std::filesystem::path cwd;       // where the programs run

    nlohmann::json& queue();               // PRINTQ_0 in `world`
    void add_job(uint32_t number, const std::string& bytes, uint16_t type = 0);
    void add_fault(const nlohmann::json& fault);

    ProgramResult kestor(const std::vector<std::string>& arguments = {"FS1", "PRINTQ_0"},
                         const std::map<std::string, std::string>& env = {});
    ProgramResult mundivel(const std::vector<std::string>& arguments, const std::string& input);

    // world.json as the last run left it, and PRINTQ_0's jobs and Q_SERVERS in it.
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
    // world files and job files (empty when nothing was left behind).
    std::vector<std::string> leftovers() const;

private:
    ProgramResult run(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments, const std::string& input,
                      const std::map<std::string, std::string>& env);
};

// Whether the saved world shows the job taken for service by some station.
bool job_in_service(const nlohmann::json& job);

}  // namespace nwtest

#endif
