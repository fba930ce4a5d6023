// Runs a built program as its own process, as a user would from a shell.
#ifndef NW_TESTS_PROGRAMS_PROGRAM_RUN_H
#define NW_TESTS_PROGRAMS_PROGRAM_RUN_H

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace nwtest {

struct ProgramRun {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::filesystem::path cwd;               // where it runs
    std::map<std::string, std::string> env;  // set on top of a clean environment
    std::string input;                       // its standard input
    long file_size_limit = -1;               // RLIMIT_FSIZE in bytes, SIGXFSZ as default; -1: none
    bool input_later = false;                // standard input is a pipe; see send_input
};

struct ProgramResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when it did not exit normally
    int signal = 0;   // the signal that ended it, if one did
};

// A program started and not yet waited for.
struct StartedProgram {
    int pid = -1;
    std::filesystem::path io;  // its standard streams
    int input = -1;            // the pipe's writing end, with input_later
};
StartedProgram start_program(const ProgramRun& run);
// Writes `input` into the program's standard input and closes it.
void send_input(StartedProgram& started, const std::string& input);
// Whether it ended within `seconds`; when it did not, it is killed.
bool ends_within(const StartedProgram& started, double seconds);
ProgramResult wait_program(const StartedProgram& started);

// NWSTATION and NWTRACE of the test's own environment never leak in; only
// `run.env` sets them.
ProgramResult run_program(const ProgramRun& run);

}  // namespace nwtest

#endif
