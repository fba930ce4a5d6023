/*
 * Runs the program in a forked child and hands its output and exit back as a ProgramResult. The
 * child sends its stdout and stderr to files under the world's root, then enters run_dos or
 * run_host by build. Both let with_station adjust the workstation before in_front wraps it, and
 * neither returns. The parent waits for the child to end before it reads the two files.
 */
#include "tests/programs/kestor_in_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_port/machine.h"
#include "tools/dosrun/dos_layout.h"
#include "tools/dosrun/emulated_cpu.h"
#include "workstation/process.h"

int kestor_main(int argc, char** argv);

namespace nwtest {

namespace {

namespace stdfs = std::filesystem;

using WithStation = std::function<void(ws::Workstation&)>;

[[noreturn]] void run_host(const MachineInFront& in_front, const WithStation& with_station) {
    ws::Workstation& station = port::host::process_workstation();
    if (with_station) with_station(station);
    const std::unique_ptr<ws::Machine> machine = in_front(station, port::host::memory());
    // install gets a bare pointer: the unique_ptr stays the owner and lives through kestor_main,
    // as this frame is never unwound.
    port::host::install(machine.get());
    // Arrays, because argv needs writable char pointers and string literals are const.
    char program[] = "KESTOR", server[] = "FS1", queue[] = "PRINTQ_0";
    char* argv[] = {program, server, queue, nullptr};
    kestor_main(3, argv);
    std::_Exit(99);  // KESTOR always ends through DOS 4Ch
}

[[noreturn]] void run_dos(const MachineInFront& in_front, const WithStation& with_station) {
    std::ifstream in(dos_program("KESTOR.COM"), std::ios::binary);
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    ws::ConventionalMemory memory(dosrun::kRequesterSegment, dosrun::kRequesterParagraphs);
    dosrun::lay_out(memory, image, dosrun::command_tail({"FS1", "PRINTQ_0"}).value(),
                    "C:\\KESTOR.COM");
    ws::StationRun station(memory);
    if (with_station) with_station(station.workstation());
    dosrun::EmulatedCpu cpu(memory);
    // Set before cpu.run, so that the program's exit reaches the CPU with its status.
    station.workstation().on_exit = [&cpu](int status) { cpu.program_ended(status); };
    const std::unique_ptr<ws::Machine> machine = in_front(station.workstation(), memory);
    const dosrun::RunOutcome outcome = cpu.run(*machine, dosrun::kPspSegment);
    station.end(ws::StationEnd::ProgramEnded);
    // 98 stands for a run without a status, beside 97 for failed setup and 99 for a main that
    // returned. _Exit skips the exit handlers and stdio buffers inherited from the test process.
    std::_Exit(outcome.status.value_or(98));
}

// A file that cannot be opened reads as an empty string.
std::string text_of(const stdfs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

ProgramResult kestor_in_child(const WorldDir& w, const MachineInFront& machine,
                              const WithStation& with_station) {
    const stdfs::path out = w.root / "kestor.out", err = w.root / "kestor.err";
    const pid_t child = ::fork();
    if (child == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The files are opened before chdir, so a relative root means the same path here as in the
        // parent.
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(w.cwd.c_str()) != 0)
            std::_Exit(97);
        ::setenv("NWSTATION", w.dir.c_str(), 1);
        ::unsetenv("NWTRACE");
        ::unsetenv("NWLOG");
        if (program_build() == ProgramBuild::Dos) run_dos(machine, with_station);
        run_host(machine, with_station);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ProgramResult r;
    // Exit code 1 gives status 1 and signal 0; death by SIGKILL gives status -1 and signal 9.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.out = text_of(out);
    r.err = text_of(err);
    return r;
}

}  // namespace nwtest
