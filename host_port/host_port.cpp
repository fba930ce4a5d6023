// port/ on the host: every call goes to the current machine, and far pointers
// are windows of host memory.
#include "host_port/machine.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "port/port.h"
#include "world/machine_failure.h"
#include "workstation/process.h"

namespace port::host {

namespace {
// What this file holds is the process's own: the machine a test installs,
// and the program's station, which the program's start-up (its first call,
// as DOS is there before a program runs) builds and sets up.
ws::Machine* installed = nullptr;
const char data_anchor = 0;
// Built once and never destroyed: it must outlive every static object that
// may still reach it while the process ends. Its run ends at exit.
ws::StationRun* process_run = nullptr;

void end_at_exit() { process_run->end(ws::StationEnd::ProgramEnded); }

// memory(), for the calls of this file, which every far pointer takes: after
// the first, one load finds it.
std::atomic<ws::HostMemory*> memory_made{nullptr};

__attribute__((noinline)) ws::HostMemory& make_memory() {
    static ws::HostMemory mem;
    memory_made.store(&mem, std::memory_order_release);
    return mem;
}

// process_workstation(), inline for the calls of this file: every call after
// the first finds it built.
inline ws::Workstation& the_workstation() {
    return process_run ? process_run->workstation() : process_workstation();
}

inline ws::HostMemory& the_memory() {
    ws::HostMemory* const made = memory_made.load(std::memory_order_acquire);
    return made ? *made : make_memory();
}
}  // namespace

void install(ws::Machine* machine) { installed = machine; }

ws::Machine& current() { return installed ? *installed : the_workstation(); }

// The program's start-up: the process's effects of its run are installed
// here, for this process only.
ws::Workstation& process_workstation() {
    if (process_run) return process_run->workstation();
    // A file size limit is a full disk, from the first save of the world on:
    // write(2) then fails with EFBIG instead of the signal ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        process_run = new ws::StationRun(memory());
    } catch (const std::exception& e) {
        nwworld::say_machine_failure(e.what());
        std::exit(1);
    }
    ws::Workstation& station = process_run->workstation();
    // The program's end is the process's, and a kill fault pulls its plug.
    station.on_exit = [](int status) {
        process_run->end(ws::StationEnd::ProgramEnded);
        std::exit(process_run->workstation().exit_status(status));
    };
    station.on_kill = [] { std::raise(SIGKILL); };
    std::atexit(end_at_exit);
    return station;
}

ws::HostMemory& memory() { return the_memory(); }

}  // namespace port::host

namespace port {

using host::current;
using host::the_memory;

// The process's own workstation is called as one: without a look at its table.
void int21(Registers& r) {
    if (host::installed) return host::installed->int21(r);
    host::the_workstation().int21(r);
}
void int2f(Registers& r) { current().int2f(r); }
void int10(Registers& r) { current().int10(r); }
void int16(Registers& r) { current().int16(r); }

void far_call(FarPtr entry, Registers& r, uint16_t first, uint16_t second, uint16_t third) {
    current().far_call(entry, r, first, second, third);
}

FarPtr to_far(const void* p) { return the_memory().address_of(p); }

void* to_native(FarPtr p) { return the_memory().resolve(p, 0); }

uint8_t read8(FarPtr p) {
    uint8_t v = 0;
    the_memory().read(p, &v, 1);
    return v;
}

void write8(FarPtr p, uint8_t value) { the_memory().write(p, &value, 1); }

uint16_t read16(FarPtr p) {
    uint8_t b[2] = {0, 0};
    the_memory().read(p, b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

void write16(FarPtr p, uint16_t value) {
    const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    the_memory().write(p, b, 2);
}

// Its window, once opened, keeps serving it: a later window opens only past
// the reach of every earlier one.
uint16_t data_segment() {
    static const uint16_t segment = the_memory().address_of(&host::data_anchor).segment;
    return segment;
}

// A program's ES is its own segment between calls, as on DOS, where the port
// sets it back after each one.
uint16_t current_es() { return data_segment(); }

}  // namespace port
