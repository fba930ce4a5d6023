/*
 * Serves a program's shell calls through its registers and memory. Connection data comes from the
 * world; the tables in the program's memory are a copy, rebuilt when their address is asked for
 * and never read back here. One piece of state links the calls: the preferred connection ID, which
 * selects the connection for number queries and NCP requests. These IDs count from one, while the
 * world's list and the transport count from zero, hence the subtractions.
 */
#include "workstation/shell_services.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "fileserver/wire.h"
#include "port/dos_errors.h"
#include "workstation/register_bytes.h"

namespace ws {

namespace {

constexpr uint8_t kNoConnection = 0xFF;  // completion of an NCP request without a connection
// Ends with the four-byte file size at offset 8.
constexpr std::size_t kHandleRecordSize = 12;

// Lies in the program's memory and is never destroyed.
static_assert(std::is_trivially_destructible_v<ShellTables>);

}  // namespace

Shell::Shell(const nwworld::World& world, Memory& memory, NcpTransport& transport, DosServices& dos)
    : world_(world), memory_(memory), transport_(transport), dos_(dos) {
    const std::optional<port::FarPtr> tables = memory_.reserve(sizeof(ShellTables));
    if (!tables) throw std::runtime_error("no room for the requester's memory");
    tables_address_ = *tables;
    tables_ = new (memory_.resolve(tables_address_, sizeof(ShellTables))) ShellTables{};
    fill_tables();
}

// Clears both tables first, so that a slot whose connection is gone shows zeros and not old data.
// Slot i starts at byte 32 * i of the connections and 48 * i of the names; connections past the
// eighth get no entry.
void Shell::fill_tables() {
    *tables_ = ShellTables{};
    const std::size_t slots = std::min(ShellTables::kSlots, world_.connections.size());
    for (std::size_t i = 0; i < slots; ++i) {
        const nwworld::ConnectionConfig& c = world_.connections[i];
        uint8_t* e = tables_->connections.data() + i * ShellTables::kConnectionEntry;
        const IpxAddress a = transport_.server_address(i);
        e[0] = c.in_use;
        e[1] = static_cast<uint8_t>(i + 1);  // order number
        put_ipx_address(e + 2, a);
        e[23] = low(c.number);
        e[27] = low(c.number);
        e[28] = high(c.number);
        uint8_t* name = tables_->names.data() + i * ShellTables::kNameEntry;
        std::memcpy(name, c.server.data(), std::min(c.server.size(), ShellTables::kNameEntry));
    }
}

// Rejecting ID 0 first keeps id - 1 a valid index. With ten connections in the world, IDs 1 to 8
// can pass and 9 fails, as it has no table slot.
bool Shell::slot_usable(uint8_t id) const {
    const std::size_t slots = std::min(ShellTables::kSlots, world_.connections.size());
    return id >= 1 && id <= slots && world_.connections[id - 1].in_use != 0;
}

// The connection number: AL binary, CX as two decimal digits.
bool Shell::connection_number(port::Registers& r) {
    // With no preferred connection the first one answers; an index past the list gives number 0.
    const std::size_t i = preferred_ ? preferred_ - 1u : 0u;
    const uint16_t number = i < world_.connections.size() ? world_.connections[i].number : 0;
    r.ax = static_cast<uint16_t>((r.ax & 0xFF00) | low(number));
    // The tens digit goes in CL and the units in CH, so number 5 gives CX = 3530h, which reads
    // "05" once stored in memory.
    r.cx = static_cast<uint16_t>(('0' + number / 10 % 10) | ('0' + number % 10) << 8);
    return true;
}

bool Shell::table_address(port::Registers& r) {
    fill_tables();  // from the world's connections as they are now
    if (low(r.ax) == 0x03) {
        r.es = tables_address_.segment;
        r.si = tables_address_.offset;
    } else if (low(r.ax) == 0x04) {
        // The names follow the 8 * 32 bytes of connections, so they start 256 bytes into the
        // block.
        const port::FarPtr names =
            port::far_add(tables_address_, static_cast<uint16_t>(offsetof(ShellTables, names)));
        r.es = names.segment;
        r.si = names.offset;
    } else {
        return false;
    }
    set_carry(r, false);
    return true;
}

bool Shell::preferred_connection(port::Registers& r) {
    if (low(r.ax) == 0x00) {
        // Takes any value, 0 included; ncp_request tests it when it is used.
        preferred_ = low(r.dx);
    } else if (low(r.ax) == 0x01) {
        r.ax = static_cast<uint16_t>(0xF000 | preferred_);
    } else {
        return false;
    }
    set_carry(r, false);
    return true;
}

bool Shell::ncp_request(port::Registers& r) {
    const uint8_t function = low(r.ax);
    const uint8_t* request = memory_.resolve(port::FarPtr{r.si, r.ds}, r.cx);
    set_carry(r, false);
    if (!slot_usable(preferred_) || (r.cx != 0 && !request)) {
        // Carry stays clear here too: the program learns of the failure from AL, with AX = F2FFh.
        r.ax = static_cast<uint16_t>(0xF200 | kNoConnection);
        return true;
    }
    const fileserver::Reply reply =
        transport_.request(preferred_ - 1u, function, std::span(request, r.cx));
    // DX is the room the program has for the reply; what exceeds it is cut off.
    const std::size_t n = std::min<std::size_t>(r.dx, reply.data.size());
    memory_.write(port::FarPtr{r.di, r.es}, reply.data.data(), n);
    r.ax = static_cast<uint16_t>(0xF200 | reply.completion);
    return true;
}

bool Shell::open_network_file(port::Registers& r) {
    uint8_t record[kHandleRecordSize];
    if (!memory_.read(port::FarPtr{r.si, r.ds}, record, sizeof record) || !slot_usable(record[0])) {
        dos_fail(r, port::DOS_INVALID_HANDLE);
        return true;
    }
    const uint32_t size = fileserver::wire::get_le32(record + 8);
    uint16_t error = 0;
    const uint16_t h = dos_.open_network_file(record[0] - 1u, record + 2, record[1], size, error);
    // Handle 0 means failure, and only then does error hold the code to report.
    if (!h) {
        dos_fail(r, error);
        return true;
    }
    r.ax = h;
    set_carry(r, false);
    return true;
}

}  // namespace ws
