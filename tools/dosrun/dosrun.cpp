// dosrun: runs a DOS .COM program in an emulated 386 on the simulated
// workstation, with the world in NWSTATION and the trace in NWTRACE as the
// host programs have them.
#include <sys/prctl.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nw_version.h"
#include "tools/dosrun/dos_layout.h"
#include "tools/dosrun/emulated_cpu.h"
#include "tools/dosrun/exit_status.h"
#include "workstation/process.h"

namespace {

// Works from the outside in: options first, then the command tail and the image, and only then
// memory, station and CPU, so a bad command line or an oversized image ends the process before a
// station exists. The helpers that report errors leave through std::exit, so their callers go on
// without checking a result. Once the CPU runs, an exit status reaches it through the station's
// on_exit callback, and a run that yields no status ends in cannot_run.
constexpr const char* kUsage =
    "Usage: dosrun [--instructions N] [--timeout SECONDS] PROGRAM.COM [ARGS...]\n"
    "Runs a DOS .COM program in an emulated 386 on the simulated workstation:\n"
    "the world in NWSTATION (the demo world without it), the NCP trace in NWTRACE.\n"
    "Standard input and output are the program's console; the exit status is the\n"
    "program's.\n"
    "\n"
    "  --instructions N   stop the program after N instructions in all\n"
    "                     (default 200000000)\n"
    "  --timeout SECONDS  stop the program after SECONDS of wall time (a decimal\n"
    "                     number; default: no limit)\n"
    "  --                 end of options: the next argument is the program\n"
    "  --help             show this and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "dosrun's own exit statuses: 2 for a bad command line (a command tail longer\n"
    "than 126 characters among them), 125 when the program could not be run to\n"
    "its end or was stopped (with one line on stderr saying why and where).\n";

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "dosrun: %s\n", message.c_str());
    std::fprintf(stderr, "Run with --help for more information.\n");
    std::exit(dosrun::kStatusUsage);
}

// The value of option `name` at argv[at + 1]; a usage error when there is none.
const char* option_value(int argc, char** argv, int at, const char* what) {
    // `at` is the option's own index: with argc 3 and the option at 2, 3 >= 3 means no value
    // follows.
    if (at + 1 >= argc) usage_error(std::string(argv[at]) + " needs " + what);
    return argv[at + 1];
}

uint64_t positive_count(const std::string& option, const char* text) {
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an error left from before would
    // reject a good number.
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 10);
    // The first character must be a digit because strtoull itself skips blanks and takes a sign:
    // "-1" would become a huge count. That test also catches empty text, and *end catches "12x".
    if (*text < '0' || *text > '9' || *end != 0 || errno != 0 || n == 0)
        usage_error(option + ": not a positive number: " + text);
    return n;
}

// Seconds as a decimal number, more than 0 and at most a year.
std::chrono::nanoseconds positive_seconds(const std::string& option, const char* text) {
    constexpr double kLongest = 365.0 * 24 * 3600;
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(text, &end);
    // Testing the first character keeps out signs, "inf" and "nan" but lets ".5" through; a lone
    // "." fails at *end.
    if (((*text < '0' || *text > '9') && *text != '.') || *end != 0 || errno != 0 ||
        !(seconds > 0) || seconds > kLongest)
        usage_error(option + ": not a number of seconds between 0 and a year: " + text);
    // The cast cannot overflow: a year is 31536000 s, about 3.2e16 ns, well inside int64_t.
    return std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
}

[[noreturn]] void cannot_run(const std::string& message) {
    std::fprintf(stderr, "dosrun: %s\n", message.c_str());
    std::exit(dosrun::kStatusNotRun);
}

std::vector<uint8_t> read_program(const std::string& path) {
    std::error_code error;
    // A missing path passes this test, so that the open below reports it with the system's own
    // reason.
    if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error))
        cannot_run(path + ": not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) cannot_run(path + ": " + std::strerror(errno));
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad()) cannot_run(path + ": cannot be read");
    // At the limit of 65278 bytes the image's last byte lies at FFFDh, just below the stack word
    // at FFFEh.
    if (image.size() > dosrun::kMaxComSize)
        cannot_run(path + ": " + std::to_string(image.size()) +
                   " bytes, larger than a .COM program can be (" +
                   std::to_string(dosrun::kMaxComSize) + ")");
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    // A file size limit is a full disk to the program: write(2) then fails
    // with EFBIG instead of the signal ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // The emulator asks for huge pages for its GiB of translated code, of
    // which a run fills a few hundred KiB: the first page then costs the
    // kernel 2 MiB to clear, and often a compaction of memory to find them.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    dosrun::RunLimits limits;
    int at = 1;
    for (; at < argc; ++at) {
        const std::string a = argv[at];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("dosrun %s\n", NW_VERSION);
            return 0;
        }
        if (a == "--instructions") {
            limits.instructions = positive_count(a, option_value(argc, argv, at, "a number"));
            // Steps over the value; the loop's own increment then reaches the next argument.
            ++at;
            continue;
        }
        if (a == "--timeout") {
            limits.wall_time =
                positive_seconds(a, option_value(argc, argv, at, "a number of seconds"));
            ++at;
            continue;
        }
        // Lets a program whose name starts with a dash be run.
        if (a == "--") {
            ++at;
            break;
        }
        // A lone "-" counts as a program name. The first argument that is no option ends the loop,
        // so dashes after it belong to the program.
        if (a.size() > 1 && a[0] == '-') usage_error("unknown option " + a);
        break;
    }
    if (at >= argc) usage_error("no program to run");
    const std::string program = argv[at];
    const std::vector<std::string> arguments(argv + at + 1, argv + argc);
    const std::optional<std::string> tail = dosrun::command_tail(arguments);
    if (!tail)
        usage_error("the command tail is longer than " + std::to_string(dosrun::kMaxTail) +
                    " characters");
    const std::vector<uint8_t> image = read_program(program);

    try {
        // Declared before the CPU, which maps this memory into its engine and so must be destroyed
        // first.
        ws::ConventionalMemory memory(dosrun::kRequesterSegment, dosrun::kRequesterParagraphs);
        dosrun::lay_out(memory, image, *tail, dosrun::dos_program_path(program));
        ws::StationRun station(memory);
        dosrun::EmulatedCpu cpu(memory);
        station.workstation().on_exit = [&cpu](int status) { cpu.program_ended(status); };
        // SIGKILL cannot be caught: the process ends here, with no destructors and no station.end.
        station.workstation().on_kill = [] { std::raise(SIGKILL); };
        // The CPU starts at offset 0100h of this segment, linear 10100h, so the image must have
        // been laid out there.
        const dosrun::RunOutcome outcome =
            cpu.run(station.workstation(), dosrun::kPspSegment, limits);
        // Tests that a status is present, not its value: a program that exits with 0 takes this
        // branch too.
        if (outcome.status) {
            station.end(ws::StationEnd::ProgramEnded);
            return station.workstation().exit_status(*outcome.status);
        }
        // Must come before cannot_run, whose std::exit does not run the destructors of this
        // block's objects.
        station.end(ws::StationEnd::ProgramStopped);
        cannot_run(program + ": " + outcome.stopped);
    } catch (const std::exception& e) {
        cannot_run(e.what());
    }
}
