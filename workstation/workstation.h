// The simulated PC that answers a program's interrupts and far calls: a DOS
// kernel subset, the shell's extended INT 21h functions, the VLM requester's
// entry point, DOS file handles on host files and on server files, and the
// NCP transport to the world's file servers.
#ifndef NW_WORKSTATION_WORKSTATION_H
#define NW_WORKSTATION_WORKSTATION_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "workstation/dos_handles.h"
#include "workstation/dos_write_behind.h"
#include "workstation/machine.h"
#include "workstation/memory.h"
#include "workstation/ncp_transport.h"
#include "workstation/world.h"
#include "workstation/world_keeping.h"

namespace ws {

struct WorkstationOptions {
    std::filesystem::path trace;  // pcap file for every NCP packet; empty: no trace
};

// The shell's two tables, in one block so that both lie in one window of the
// program's address space.
struct ShellTables {
    static constexpr std::size_t kSlots = 8;
    static constexpr std::size_t kConnectionEntry = 32;
    static constexpr std::size_t kNameEntry = 48;
    std::array<uint8_t, kSlots * kConnectionEntry> connections{};
    std::array<uint8_t, kSlots * kNameEntry> names{};
};

class Workstation : public Machine {
public:
    // Throws std::runtime_error when `memory` has no room for the requester's memory.
    Workstation(World world, Memory& memory, WorkstationOptions options = {});
    ~Workstation() override;
    Workstation(const Workstation&) = delete;
    Workstation& operator=(const Workstation&) = delete;

    void int21(port::Registers& r) override;
    void int2f(port::Registers& r) override;
    void int10(port::Registers& r) override;
    void int16(port::Registers& r) override;
    void far_call(port::FarPtr entry, port::Registers& r, uint16_t caller, uint16_t module,
                  uint16_t function) override;

    World& world();

    // The far address that INT 2Fh AX=7A20h reports as the VLM entry point.
    // It holds kEntryStub: a CPU that runs the program traps the far call at
    // its INT kEntryTrap and hands it to far_call(); RETF 6 then drops the
    // three words the caller pushed.
    port::FarPtr vlm_entry() const;
    static constexpr uint8_t kEntryTrap = 0xF1;
    static constexpr uint8_t kEntryStub[5] = {0xCD, kEntryTrap, 0xCA, 0x06, 0x00};

    // Closes the trace, once; later calls do nothing. (A world directory is
    // kept on disk request by request; nothing is left to save.)
    void finish();

    // DOS 4Ch: closes the program's open handles (network ones send NCP 66),
    // then calls this with status & 0xFF. The default handler calls finish()
    // and ends the process with that status, or 1 for a status of 0 when the
    // simulated machine failed (machine_failure.h).
    std::function<void(int status)> on_exit;

private:
    // DOS (dos_services.cpp)
    void dos_country_info(port::Registers& r);
    void dos_create(port::Registers& r);
    void dos_open(port::Registers& r);
    void dos_close(port::Registers& r);
    void dos_read(port::Registers& r);
    void dos_write(port::Registers& r);
    void dos_seek(port::Registers& r);
    void dos_read_key(port::Registers& r);
    void dos_exit(port::Registers& r);
    void close_all_handles();
    bool close_handle(uint16_t handle);

    // Write-behind (workstation.cpp): whether INT 21h `r` may leave held
    // writes in the buffer, and landing them before it (false: `r` failed).
    bool keeps_writes_held(const port::Registers& r);
    bool land_held_writes(port::Registers& r);

    // Network file handles (network_files.cpp)
    uint16_t open_network_file(std::size_t connection, const uint8_t* server_handle, uint8_t access,
                               uint32_t size, uint16_t& error);
    bool read_network_file(NetworkFile& file, uint8_t* out, uint16_t count, uint16_t& done,
                           uint16_t& error);
    void close_network_file(const NetworkFile& file);

    // Shell (shell_services.cpp)
    bool has_shell() const;
    bool shell_int21(port::Registers& r);
    void fill_shell_tables();
    bool shell_slot_usable(uint8_t id) const;

    // VLM requester (vlm_requester.cpp)
    bool has_vlm() const;
    void vlm_call(port::Registers& r, uint16_t module, uint16_t function);
    bool vlm_connection(uint16_t handle, std::size_t& index) const;
    void vlm_info(port::Registers& r);
    void vlm_ncp(port::Registers& r);
    void vlm_convert_handle(port::Registers& r);

    void hand_out_local(port::Registers& r, int fd);
    static void set_carry(port::Registers& r, bool carry);
    static void dos_fail(port::Registers& r, uint16_t error);

    World world_;
    Memory& memory_;
    NcpTransport transport_;
    std::unique_ptr<WorldKeeper> keeper_;  // for a world directory
    std::filesystem::path trace_path_;
    DosHandles handles_;
    WriteBehind write_behind_;  // for LocalFile handles
    ShellTables* tables_ = nullptr;  // in the program's address space
    port::FarPtr tables_address_{};
    port::FarPtr vlm_entry_{};
    uint8_t preferred_ = 0;       // shell preferred connection ID, 0 = none
    unsigned network_reads_ = 0;  // DOS reads of network handles so far
    uint64_t local_bytes_written_ = 0;
    bool finished_ = false;
    std::unique_ptr<uint8_t[]> read_scratch_;  // network file reads for a memory far away
};

}  // namespace ws

#endif
