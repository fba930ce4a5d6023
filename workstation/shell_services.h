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
    static bool present(const nwworld::World& world) {
        return world.requester == nwworld::RequesterKind::Shell ||
               world.requester == nwworld::RequesterKind::Both ||
               world.requester == nwworld::RequesterKind::BothNoProbe;
    }

    // Reserves the tables in `memory`; throws std::runtime_error when it has
    // no room. All four must outlive this.
    Shell(const nwworld::World& world, Memory& memory, NcpTransport& transport, DosServices& dos);

    // The shell's INT 21h functions; false when `r` is not one of them (or
    // a subfunction it does not know) or the world's requester has no shell.
    bool int21(port::Registers& r) {
        const auto ah = static_cast<uint8_t>(r.ax >> 8);
        if (ah < kLowestFunction) return false;  // DOS's own, the copy loop's among them
        for (const Function& f : kFunctions)
            if (f.ah == ah) return present(world_) && (this->*f.serve)(r);
        return false;
    }

private:
    // Each serves one INT 21h function AH of the shell; false: not answered.
    bool open_network_file(port::Registers& r);     // B4h
    bool connection_number(port::Registers& r);     // DCh
    bool table_address(port::Registers& r);         // EFh
    bool preferred_connection(port::Registers& r);  // F0h
    bool ncp_request(port::Registers& r);           // F2h
    struct Function {
        uint8_t ah;
        bool (Shell::*serve)(port::Registers&);
    };
    // The shell's functions: what int21 answers, and how.
    static const Function kFunctions[5];
    static const uint8_t kLowestFunction;

    void fill_tables();
    bool slot_usable(uint8_t id) const;

    const nwworld::World& world_;
    Memory& memory_;
    NcpTransport& transport_;
    DosServices& dos_;
    ShellTables* tables_ = nullptr;  // in the program's address space
    port::FarPtr tables_address_{};
    uint8_t preferred_ = 0;  // preferred connection ID, 0 = none
};

inline constexpr Shell::Function Shell::kFunctions[5] = {
    {0xB4, &Shell::open_network_file}, {0xDC, &Shell::connection_number},
    {0xEF, &Shell::table_address},     {0xF0, &Shell::preferred_connection},
    {0xF2, &Shell::ncp_request},
};

inline constexpr uint8_t Shell::kLowestFunction = [] {
    uint8_t lowest = 0xFF;
    for (const Function& f : kFunctions) lowest = f.ah < lowest ? f.ah : lowest;
    return lowest;
}();

}  // namespace ws

#endif
