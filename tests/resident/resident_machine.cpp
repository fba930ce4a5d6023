/*
 * Builds an emulated DOS machine and runs programs on it one after another, collecting what each
 * wrote to standard output. The constructor wires processor, DOS, clock and serial port over one
 * shared memory. A run loads the program at the next free segment, starts DOS on it and lets the
 * processor work with descriptor 1 pointed at a file, which is then read back. Resident programs
 * move that segment up, so the order of runs matters.
 */
#include "tests/resident/resident_machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tools/dosrun/dos_layout.h"
#include "tools/dosrun/interrupt_vectors.h"

namespace nwtest {

namespace {

nwworld::World world_without_requester() {
    nwworld::World world;
    world.requester = nwworld::RequesterKind::None;
    return world;
}

std::vector<uint8_t> read_image(const std::filesystem::path& program) {
    std::ifstream in(program, std::ios::binary);
    if (!in) throw std::runtime_error(program.string() + ": cannot be read");
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// Standard output into a file for as long as this lives.
class OutputTo {
public:
    // The flush sends text already buffered in stdio to the old output, so that it cannot end up
    // in the file. The copy of descriptor 1 is taken first, because dup2 replaces it.
    explicit OutputTo(const std::filesystem::path& file) : saved_(::dup(1)) {
        std::fflush(stdout);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || saved_ < 0) throw std::runtime_error("cannot redirect standard output");
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~OutputTo() {
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    OutputTo(const OutputTo&) = delete;
    OutputTo& operator=(const OutputTo&) = delete;

private:
    int saved_;
};

// A file that cannot be opened gives an empty string here, where read_image throws.
std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

ResidentMachine::ResidentMachine(uint16_t com1_port)
    : memory_(dosrun::kRequesterSegment, dosrun::kRequesterParagraphs),
      workstation_(std::make_unique<ws::Workstation>(world_without_requester(), memory_)),
      dos_(*workstation_, memory_),
      cpu_(memory_),
      clock_(memory_),
      com1_(dosrun::connect_loopback(com1_port)),
      next_psp_(dosrun::kPspSegment) {
    dosrun::lay_out_machine(memory_);
    dosrun::install_vector_stubs(memory_);
    // Exit and staying resident both end the processor's run with the program's status.
    workstation_->on_exit = [this](int status) { cpu_.program_ended(status); };
    dos_.on_stay = [this](int status) { cpu_.program_ended(status); };
    cpu_.serve_vectors(true);
    cpu_.connect_ports(com1_);
    // The tick count is brought up to date on demand, just before the program reads one of its
    // four bytes.
    cpu_.before_reading(dosrun::kTickCountAddress, dosrun::kTickCountAddress + 3,
                        [this] { clock_.refresh(); });
}

// Runs while the memory and the other members still exist, since they are destroyed after this
// body.
ResidentMachine::~ResidentMachine() { workstation_->finish(); }

DosRun ResidentMachine::run(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments) {
    // A program that keeps nothing leaves next_psp_ alone, so the next one loads at the same
    // segment. With the PSP at 1000h and 20h paragraphs kept, the next PSP is 1021h.
    psp_ = next_psp_;
    dosrun::lay_out_program(memory_, psp_, read_image(program),
                            dosrun::command_tail(arguments).value(),
                            dosrun::dos_program_path(program));
    dos_.start(psp_);
    const std::filesystem::path out = std::filesystem::current_path() / ".dos-output";
    dosrun::RunOutcome outcome;
    {
        // The inner block puts standard output back before the file is read and removed.
        const OutputTo to(out);
        outcome = cpu_.run(dos_, psp_, dosrun::RunLimits{4'000'000'000, std::chrono::seconds(30)});
    }
    // The next program lies past the kept paragraphs and their memory control block.
    if (dos_.kept()) next_psp_ = static_cast<uint16_t>(psp_ + *dos_.kept() + 1);
    DosRun result{outcome.status, outcome.stopped, read_text(out)};
    std::filesystem::remove(out);
    return result;
}

uint8_t ResidentMachine::byte_at(uint16_t segment, uint16_t offset) {
    // Real-mode addressing: 1234h:0010h is byte 12350h. FFFFh:FFFFh gives 10FFEFh, without
    // wrapping at 1 MiB.
    return memory_.linear()[std::size_t{segment} * 16 + offset];
}

port::FarPtr ResidentMachine::vector(uint8_t number) { return dosrun::vector_at(memory_, number); }

}  // namespace nwtest
