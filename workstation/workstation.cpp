#include "workstation/workstation.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <type_traits>

#include <unistd.h>

#include "port/dos_errors.h"
#include "workstation/console.h"
#include "workstation/machine_failure.h"
#include "workstation/station.h"
#include "workstation/register_bytes.h"
#include "workstation/requester_codes.h"

namespace ws {

namespace {

// Lies in the program's memory and is never destroyed.
static_assert(std::is_trivially_destructible_v<ShellTables>);

}  // namespace

Workstation::Workstation(World world, Memory& memory, WorkstationOptions options)
    : world_(std::move(world)),
      memory_(memory),
      transport_(world_, options.trace),
      trace_path_(options.trace) {
    const std::optional<port::FarPtr> tables = memory_.reserve(sizeof(ShellTables));
    const std::optional<port::FarPtr> entry = memory_.reserve(sizeof kEntryStub);
    if (!tables || !entry) throw std::runtime_error("no room for the requester's memory");
    tables_address_ = *tables;
    tables_ = new (memory_.resolve(tables_address_, sizeof(ShellTables))) ShellTables{};
    vlm_entry_ = *entry;
    memory_.write(vlm_entry_, kEntryStub, sizeof kEntryStub);
    fill_shell_tables();
    if (!world_.dir.empty()) {
        keeper_ = std::make_unique<WorldKeeper>(world_, this_station());
        transport_.keep_with(keeper_.get());
    }
    on_exit = [this](int status) {
        finish();
        std::exit(honest_exit_status(status));
    };
}

Workstation::~Workstation() {
    write_behind_.flush();
    for (uint16_t h = 0; h < DosHandles::kCount; ++h) {
        DosHandle* d = handles_.find(h);
        if (d && std::holds_alternative<LocalFile>(*d)) ::close(std::get<LocalFile>(*d).fd);
    }
}

World& Workstation::world() { return world_; }

port::FarPtr Workstation::vlm_entry() const { return vlm_entry_; }

void Workstation::finish() {
    write_behind_.flush();
    if (finished_) return;
    finished_ = true;
    if (!transport_.close_trace())
        report_machine_failure("cannot write the whole trace " + trace_path_.string());
}

void Workstation::set_carry(port::Registers& r, bool carry) {
    if (carry)
        r.flags = static_cast<uint16_t>(r.flags | port::FLAG_CARRY);
    else
        r.flags = static_cast<uint16_t>(r.flags & ~port::FLAG_CARRY);
}

void Workstation::dos_fail(port::Registers& r, uint16_t error) {
    r.ax = error;
    set_carry(r, true);
}

// A copy loop alternates reads of a network file with writes to one host
// file; those two leave held writes in the buffer, every other call lands them.
bool Workstation::keeps_writes_held(const port::Registers& r) {
    const std::optional<uint16_t> held = write_behind_.held_handle();
    if (!held) return true;
    if (high(r.ax) == 0x40) return r.bx == *held;
    if (high(r.ax) != 0x3F) return false;
    const DosHandle* d = handles_.find(r.bx);
    return d && std::holds_alternative<NetworkFile>(*d);
}

// When the held bytes cannot be written (reported by the write-behind), a
// close, read or seek of their handle fails; a close still frees the handle.
bool Workstation::land_held_writes(port::Registers& r) {
    const uint16_t held = *write_behind_.held_handle();
    if (write_behind_.flush()) return true;
    const uint8_t function = high(r.ax);
    if (r.bx != held || (function != 0x3E && function != 0x3F && function != 0x42)) return true;
    if (function == 0x3E) close_handle(held);
    dos_fail(r, port::DOS_ACCESS_DENIED);
    return false;
}

void Workstation::int21(port::Registers& r) {
    if (!keeps_writes_held(r) && !land_held_writes(r)) return;
    if (has_shell() && shell_int21(r)) return;
    switch (high(r.ax)) {
        case 0x07:
        case 0x08: dos_read_key(r); return;
        case 0x38: dos_country_info(r); return;
        case 0x3C: dos_create(r); return;
        case 0x3D: dos_open(r); return;
        case 0x3E: dos_close(r); return;
        case 0x3F: dos_read(r); return;
        case 0x40: dos_write(r); return;
        case 0x42: dos_seek(r); return;
        case 0x4C: dos_exit(r); return;
        case 0x30:  // DOS version 5.0
            r.ax = 0x0005;
            r.bx = 0;
            r.cx = 0;
            set_carry(r, false);
            return;
        case 0xDC:  // no shell: the function is unknown and CX stays as it is
            return;
        default: dos_fail(r, 1); return;  // invalid function
    }
}

void Workstation::int2f(port::Registers& r) {
    write_behind_.flush();
    if (r.ax != kVlmQuery || r.bx != 0 || !has_vlm()) return;
    r.ax = 0;
    r.es = vlm_entry_.segment;
    r.bx = vlm_entry_.offset;
}

void Workstation::int10(port::Registers& r) {
    write_behind_.flush();
    const uint8_t function = high(r.ax);
    if (function == 0x00 || function == 0x06) console::clear_screen();
}

void Workstation::int16(port::Registers& r) {
    write_behind_.flush();
    if (high(r.ax) != 0x00 && high(r.ax) != 0x10) return;  // read a key, plain or extended
    const std::optional<uint8_t> key = console::read_key();
    r.ax = key ? *key : 0;
    set_carry(r, !key);
}

void Workstation::far_call(port::FarPtr entry, port::Registers& r, uint16_t, uint16_t module,
                           uint16_t function) {
    write_behind_.flush();
    const uint16_t bp = r.bp;
    const uint16_t flags = r.flags;
    if (has_vlm() && entry.segment == vlm_entry_.segment && entry.offset == vlm_entry_.offset)
        vlm_call(r, module, function);
    else
        r.ax = kBadParameter;
    r.bp = bp;
    r.flags = flags;
}

}  // namespace ws
