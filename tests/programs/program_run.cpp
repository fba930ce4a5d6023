/*
 * Runs a program in a child process whose output streams are files in a fresh temporary directory,
 * and gathers them when it ends. start_program prepares everything and forks; the StartedProgram
 * it returns carries the process id, the directory and the pipe end through the other calls.
 * send_input and ends_within are optional steps in between. wait_program must come last and once
 * per start, since it reaps the child and removes the directory.
 */
#include "tests/programs/program_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nwtest {

namespace {

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, not
// an error.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

ProgramResult run_program(const ProgramRun& run) { return wait_program(start_program(run)); }

StartedProgram start_program(const ProgramRun& run) {
    char pattern[] = "/tmp/nwrun-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path io = made;
    {
        // The inner block closes the file, and so flushes it, before the child opens it.
        std::ofstream in(io / "stdin", std::ios::binary);
        in << run.input;
    }

    std::vector<std::string> env_text;
    for (const char* keep : {"PATH", "HOME", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* v = std::getenv(keep)) env_text.push_back(std::string(keep) + "=" + v);
    }
    for (const auto& [k, v] : run.env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    // These pointers lead into the strings of env_text, so that vector must not change from here
    // until execve; the same holds for arg_text and argv.
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_text{run.program.string()};
    arg_text.insert(arg_text.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char*> argv;
    for (std::string& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string in_path = (io / "stdin").string();
    const std::string out_path = (io / "stdout").string();
    const std::string err_path = (io / "stderr").string();
    int pipe_ends[2] = {-1, -1};
    // Close-on-exec keeps the writing end out of the started program, which would otherwise never
    // see the end of its input. The copy that dup2 makes as descriptor 0 stays open.
    if (run.input_later && pipe2(pipe_ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const int in = run.input_later ? pipe_ends[0] : open(in_path.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Status 126 means the setup failed and 127 that execve did; callers see either as an
        // ordinary exit status. _exit leaves the stdio buffers copied from the parent unwritten.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(run.cwd.c_str()) != 0)
            _exit(126);
        if (run.file_size_limit >= 0) {
            // As `ulimit -f` in a shell: SIGXFSZ keeps its default action,
            // and the machine must turn writes past the limit into a full disk.
            const rlimit limit{static_cast<rlim_t>(run.file_size_limit),
                               static_cast<rlim_t>(run.file_size_limit)};
            signal(SIGXFSZ, SIG_DFL);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        // No PATH search takes place, and a relative program path is resolved from run.cwd,
        // because chdir has already happened.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (run.input_later) close(pipe_ends[0]);
    return StartedProgram{child, io, pipe_ends[1]};
}

void send_input(StartedProgram& started, const std::string& input) {
    // Does nothing without input_later or when the input was already sent.
    if (started.input < 0) return;
    if (write(started.input, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("cannot write the program's input");
    close(started.input);
    started.input = -1;
}

bool ends_within(const StartedProgram& started, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        // WNOWAIT leaves the ended child unreaped, so wait_program can still fetch its status.
        // waitid also returns 0 while the child is running, hence the check of si_pid.
        if (waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
                0 &&
            info.si_pid == started.pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The killed child still has to be collected by wait_program, which then reports status -1 and
    // signal 9.
    kill(started.pid, SIGKILL);
    return false;
}

ProgramResult wait_program(const StartedProgram& started) {
    // If send_input was never called, this gives the program its end of input; otherwise one that
    // reads to the end would keep waitpid waiting forever.
    if (started.input >= 0) close(started.input);
    const std::filesystem::path& io = started.io;
    const std::string out_path = (io / "stdout").string();
    const std::string err_path = (io / "stderr").string();
    int wstatus = 0;
    while (waitpid(started.pid, &wstatus, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("waitpid failed");

    ProgramResult result;
    // Read only after the child has ended, when its output is complete.
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    std::filesystem::remove_all(io);
    return result;
}

}  // namespace nwtest
