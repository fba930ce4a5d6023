// DOS behind the machine's gate: the INT 21h functions of DOS itself (country
// information, file handles on host files in the current directory and on
// files a file server holds open, the standard streams, keys), and the state
// they keep: the handle table, the gathered writes and the fault counts.
#ifndef NW_WORKSTATION_DOS_SERVICES_H
#define NW_WORKSTATION_DOS_SERVICES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "port/dos_errors.h"
#include "port/port.h"
#include "workstation/dos_handles.h"
#include "workstation/dos_write_behind.h"
#include "workstation/host_files.h"
#include "workstation/memory.h"
#include "workstation/ncp_transport.h"
#include "world/machine_failure.h"
#include "world/world.h"

namespace ws {

class DosServices {
public:
    // All four must outlive this. What the program cannot see fail (a host
    // file whose close fails, gathered bytes that do not land) is reported
    // to `failures`, the run's.
    DosServices(const nwworld::World& world, Memory& memory, NcpTransport& transport,
                nwworld::MachineFailures& failures);
    ~DosServices();  // closes the host files still open, without landing anything
    DosServices(const DosServices&) = delete;
    DosServices& operator=(const DosServices&) = delete;

    // INT 21h function AH of DOS (not 4Ch, which the gate ends the run with).
    // The copy loop's two calls go straight to their functions.
    void int21(port::Registers& r) {
        const Call call = call_of(r);
        if (call == Call::Read) return read(r);
        if (call == Call::Write) return write(r);
        other_int21(r);
    }

    // Whether INT 21h `r` may leave gathered writes held: the copy loop's
    // reads of a network file and writes to the held file.
    bool keeps_writes_held(const port::Registers& r) {
        const std::optional<uint16_t> held = write_behind_.held_handle();
        if (!held) return true;
        const Call call = call_of(r);
        if (call == Call::Write) return r.bx == *held;
        return call == Call::Read && names_network_file(r);
    }
    // Lands the gathered writes. False when they could not be written
    // (reported as a machine failure).
    bool land_held_writes();

    // The world's faults on DOS calls: true when INT 21h `r` was answered
    // by one (the nth read of a network file fails with its error); `r`
    // changes only then. Whether the world has such faults at all:
    bool answer_by_fault(port::Registers& r);
    bool has_call_faults() const { return has_call_faults_; }

    // One key from the console; nullopt when standard input has ended,
    // which key_input_ended() then says for the rest of the run.
    std::optional<uint8_t> next_key();
    bool key_input_ended() const { return key_input_ended_; }

    // Closes every file handle the program left open (network ones send
    // NCP 66), as DOS does at the program's end.
    void close_all_handles();

    // A DOS handle on a file that a server holds open on world connection
    // `connection`; 0 with a DOS error when the table is full.
    uint16_t open_network_file(std::size_t connection, const uint8_t* server_handle, uint8_t access,
                               uint32_t size, uint16_t& error);

private:
    // Where int21 sends INT 21h `r`: the copy loop's read (3Fh) and write
    // (40h) of the handle in BX, or other_int21. The gate's checks ask the same.
    enum class Call { Read, Write, Other };
    static Call call_of(const port::Registers& r) {
        const auto function = static_cast<uint8_t>(r.ax >> 8);
        return function == 0x3F ? Call::Read : function == 0x40 ? Call::Write : Call::Other;
    }
    // Whether BX is a DOS handle on a file a server holds open.
    bool names_network_file(const port::Registers& r) {
        const DosHandle* d = handles_.find(r.bx);
        return d && std::holds_alternative<NetworkFile>(*d);
    }

    void country_info(port::Registers& r);
    void create(port::Registers& r);
    void open(port::Registers& r);
    void close(port::Registers& r);
    void other_int21(port::Registers& r);  // every function but 3Fh and 40h
    void read(port::Registers& r);
    void write(port::Registers& r);
    void seek(port::Registers& r);
    void read_key(port::Registers& r);
    bool close_handle(uint16_t handle);
    void hand_out_local(port::Registers& r, LocalFile file);
    bool write_local(port::Registers& r, int fd, const uint8_t* in);

    // Network file handles (network_files.cpp; a read is made here, in the
    // copy loop's call): a read becomes NCP 72 requests of at most the
    // world's buffer size.
    static constexpr uint16_t kDefaultBufferSize = 1024;
    static constexpr uint8_t kInvalidFileHandle = 0x88;
    bool read_network_file(NetworkFile& file, uint8_t* out, uint16_t count, uint16_t& done,
                           uint16_t& error) {
        const uint16_t chunk = world_.buffer_size ? world_.buffer_size : kDefaultBufferSize;
        const NcpTransport::FileReads reads = transport_.read_file(
            file.connection, file.handle, file.position, std::span(out, count), chunk);
        if (reads.refused) {
            error = reads.completion == kInvalidFileHandle ? port::DOS_INVALID_HANDLE
                                                           : port::DOS_ACCESS_DENIED;
            return false;
        }
        done = static_cast<uint16_t>(reads.bytes);
        file.position += done;
        return true;
    }
    void close_network_file(const NetworkFile& file);
    // Whether `name` was made by a create whose close did not keep it; it is
    // kept from now on.
    bool forget_new_name(const std::string& name);

    const nwworld::World& world_;
    Memory& memory_;
    NcpTransport& transport_;
    nwworld::MachineFailures& failures_;
    DosHandles handles_;
    HostFiles files_;
    WriteBehind write_behind_;  // for LocalFile handles
    bool has_call_faults_ = false;
    bool key_input_ended_ = false;
    unsigned network_reads_ = 0;  // DOS reads of network handles so far
    uint64_t local_bytes_written_ = 0;
    std::unique_ptr<uint8_t[]> read_scratch_;  // network file reads for a memory far away
    std::vector<std::string> new_names_;  // made by a create, not kept yet
};

// Carry set or clear in FLAGS; a failed DOS call: AX the error, carry set.
void set_carry(port::Registers& r, bool carry);
void dos_fail(port::Registers& r, uint16_t error);

}  // namespace ws

#endif
