// The shell behind the machine's gate: its extended INT 21h functions, its
// connection and server-name tables in the program's memory, the preferred
// connection, NCP requests and DOS handles on server files.
#ifndef NW_WORKSTATION_SHELL_SERVICES_H
#define NW_WORKSTATION_SHELL_SERVICES_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "port/port.h"
#include "workstation/dos_services.h"
#include "workstation/memory.h"
#include "workstation/ncp_transport.h"
#include "world/world.h"

namespace ws {

// The shell's two tables, in one block so that both lie in one window of the
// program's address space.
struct ShellTables {
    static constexpr std::size_t kSlots = 8;
    static constexpr std::size_t kConnectionEntry = 32;
    static constexpr std::size_t kNameEntry = 48;
    std::array<uint8_t, kSlots * kConnectionEntry> connections{};
    std::array<uint8_t, kSlots * kNameEntry> names{};
};

class Shell {
public:
    // Whether the world's requester includes the shell.
    static bool present(const World& world) {
        return world.requester == RequesterKind::Shell || world.requester == RequesterKind::Both ||
               world.requester == RequesterKind::BothNoProbe;
    }

    // Reserves the tables in `memory`; throws std::runtime_error when it has
    // no room. All four must outlive this.
    Shell(const World& world, Memory& memory, NcpTransport& transport, DosServices& dos);

    // The shell's INT 21h functions; false when `r` is not one of them or
    // the world's requester has no shell.
    bool int21(port::Registers& r) {
        return answers(static_cast<uint8_t>(r.ax >> 8)) && present(world_) && serve(r);
    }

private:
    // Whether AH is one of the shell's functions, which serve() answers.
    static bool answers(uint8_t function) {
        switch (function) {
            case 0xB4:
            case 0xDC:
            case 0xEF:
            case 0xF0:
            case 0xF2: return true;
            default: return false;
        }
    }
    bool serve(port::Registers& r);
    void fill_tables();
    bool slot_usable(uint8_t id) const;

    const World& world_;
    Memory& memory_;
    NcpTransport& transport_;
    DosServices& dos_;
    ShellTables* tables_ = nullptr;  // in the program's address space
    port::FarPtr tables_address_{};
    uint8_t preferred_ = 0;  // preferred connection ID, 0 = none
};

}  // namespace ws

#endif
