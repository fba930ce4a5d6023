// The VLM requester behind the machine's gate: its far-call entry point in
// the program's memory, connection lookup and information, NCP requests from
// fragment lists read in place, and DOS handles on server files. Connection
// i of the world has VLM handle 9 + i.
#ifndef NW_WORKSTATION_VLM_REQUESTER_H
#define NW_WORKSTATION_VLM_REQUESTER_H

#include <cstddef>
#include <cstdint>

#include "port/port.h"
#include "workstation/dos_services.h"
#include "workstation/memory.h"
#include "workstation/ncp_transport.h"
#include "world/world.h"

namespace ws {

class VlmRequester {
public:
    // It holds kEntryStub: a CPU that runs the program traps the far call at
    // its INT kEntryTrap; RETF 6 then drops the three words the caller pushed.
    static constexpr uint8_t kEntryTrap = 0xF1;
    static constexpr uint8_t kEntryStub[5] = {0xCD, kEntryTrap, 0xCA, 0x06, 0x00};

    // Whether the world's requester includes the VLM.
    static bool present(const nwworld::World& world);

    // Reserves the entry stub in `memory`; throws std::runtime_error when it
    // has no room. All four must outlive this.
    VlmRequester(const nwworld::World& world, Memory& memory, NcpTransport& transport,
                 DosServices& dos);

    // The far address that INT 2Fh AX=7A20h reports as the entry point.
    port::FarPtr entry() const { return entry_; }

    // INT 2Fh: the requester's presence query.
    void int2f(port::Registers& r);
    // A far call to entry(): function `function` of module `module`.
    void call(port::Registers& r, uint16_t module, uint16_t function);

private:
    bool connection(uint16_t handle, std::size_t& index) const;
    void info(port::Registers& r);
    void ncp(port::Registers& r);
    void convert_handle(port::Registers& r);

    const nwworld::World& world_;
    Memory& memory_;
    NcpTransport& transport_;
    DosServices& dos_;
    port::FarPtr entry_{};
};

}  // namespace ws

#endif
