// The simulated PC that answers a program's interrupts and far calls. Every
// call passes one gate (Workstation::gate) and then reaches the component
// that owns its state: DOS (dos_services.h), the shell (shell_services.h) or
// the VLM requester (vlm_requester.h), which share the NCP transport to the
// world's file servers.
#ifndef NW_WORKSTATION_WORKSTATION_H
#define NW_WORKSTATION_WORKSTATION_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "workstation/dos_services.h"
#include "workstation/machine.h"
#include "workstation/memory.h"
#include "workstation/ncp_transport.h"
#include "workstation/refusal_log.h"
#include "workstation/shell_services.h"
#include "workstation/vlm_requester.h"
#include "world/machine_failure.h"
#include "world/world.h"
#include "world/world_keeping.h"

namespace ws {

struct WorkstationOptions {
    std::filesystem::path trace;  // pcap file for every NCP packet; empty: no trace
    // Who the station is on the world's servers (nwworld::served_station); empty:
    // this process (nwworld::this_station).
    std::string station;
};

class Workstation final : public Machine {
public:
    // Throws std::runtime_error when `memory` has no room for the requester's memory.
    Workstation(nwworld::World world, Memory& memory, WorkstationOptions options = {});
    ~Workstation() override;
    Workstation(const Workstation&) = delete;
    Workstation& operator=(const Workstation&) = delete;

    void int21(port::Registers& r) override;
    void int2f(port::Registers& r) override;
    void int10(port::Registers& r) override;
    void int16(port::Registers& r) override;
    void far_call(port::FarPtr entry, port::Registers& r, uint16_t caller, uint16_t module,
                  uint16_t function) override;

    nwworld::World& world();

    // The VLM requester's entry point (VlmRequester::entry).
    port::FarPtr vlm_entry() const;
    static constexpr uint8_t kEntryTrap = VlmRequester::kEntryTrap;
    static constexpr const uint8_t (&kEntryStub)[5] = VlmRequester::kEntryStub;

    // Lands what is held and closes the trace, once; later calls do nothing.
    // (A world directory is kept on disk request by request.)
    void finish();

    // Whether the gate stopped the run: a failure below it (a write of a
    // host file that was not kept, the world or the trace not written). No
    // call is answered after that.
    bool stopped() const { return stopped_; }

    // What this machine's run reported failing below the gate, and the
    // status a run that ends with `status` gives its program's host.
    const nwworld::MachineFailures& failures() const { return failures_; }
    int exit_status(int status) const { return failures_.exit_status(status); }

    // What this station's run says on stderr (NWLOG, the demo world).
    RunLog& run_log() { return run_log_; }

    // Called where the world's kill fault switches the PC off
    // (NcpTransport::on_kill); the call in progress then gets no answer and
    // no later call is served. A program's start-up that runs one station
    // sets it to kill the process; empty, only the station goes off.
    std::function<void()> on_kill;
    bool switched_off() const { return transport_.switched_off(); }

    // Whether a key was asked for after standard input had ended.
    bool key_input_ended() const { return dos_.key_input_ended(); }

    // Called with the status when the program's run ends: at DOS 4Ch (after
    // the program's open handles are closed; network ones send NCP 66) with
    // AL, and with 1 when the gate stops the run. A program's start-up sets
    // it to end its process (with exit_status()); empty, only the run ends.
    std::function<void(int status)> on_exit;

private:
    enum class Call { Int21, Other };
    bool gate(Call call, port::Registers& r);
    bool failed_below() const;
    void stop();
    void dos_exit(port::Registers& r);

    nwworld::World world_;
    Memory& memory_;
    nwworld::MachineFailures failures_;
    RunLog run_log_;
    NcpTransport transport_;
    std::unique_ptr<nwworld::WorldKeeper> keeper_;  // for a world directory
    std::filesystem::path trace_path_;
    DosServices dos_;
    Shell shell_;
    VlmRequester vlm_;
    bool stopped_ = false;
    bool finished_ = false;
};

}  // namespace ws

#endif
