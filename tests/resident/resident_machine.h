// A DOS machine in dosrun's emulated 386 that runs NWLINK.COM and the
// programs after it, COM1 on a TCP connection to nwbridge serve. Its
// workstation has no requester of its own: every requester call goes to the
// resident, and over the link to the host, which holds the world. Each
// program runs above the memory the programs before it kept, with the
// vectors they left.
#ifndef NW_TESTS_RESIDENT_RESIDENT_MACHINE_H
#define NW_TESTS_RESIDENT_RESIDENT_MACHINE_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/dosrun/bios_clock.h"
#include "tools/dosrun/com1_uart.h"
#include "tools/dosrun/emulated_cpu.h"
#include "tools/dosrun/resident_dos.h"
#include "workstation/memory.h"
#include "workstation/workstation.h"

namespace nwtest {

struct DosRun {
    std::optional<int> status;
    std::string stopped;  // why the CPU stopped, without a status
    std::string out;      // standard output, DOS's line ends kept
};

class ResidentMachine {
public:
    // Throws std::runtime_error when COM1 cannot connect.
    explicit ResidentMachine(uint16_t com1_port);
    ~ResidentMachine();
    ResidentMachine(const ResidentMachine&) = delete;
    ResidentMachine& operator=(const ResidentMachine&) = delete;

    // Runs `program` with `arguments` in the current directory.
    DosRun run(const std::filesystem::path& program, const std::vector<std::string>& arguments);

    // The PSP of the program run last, and what it kept resident (paragraphs).
    uint16_t psp() const { return psp_; }
    std::optional<uint16_t> kept() const { return dos_.kept(); }
    uint8_t byte_at(uint16_t segment, uint16_t offset);
    port::FarPtr vector(uint8_t number);

    dosrun::Com1Uart& com1() { return com1_; }

private:
    ws::ConventionalMemory memory_;
    std::unique_ptr<ws::Workstation> workstation_;
    dosrun::ResidentDos dos_;
    dosrun::EmulatedCpu cpu_;
    dosrun::BiosClock clock_;
    dosrun::Com1Uart com1_;
    uint16_t psp_ = 0;
    uint16_t next_psp_;
};

}  // namespace nwtest

#endif
