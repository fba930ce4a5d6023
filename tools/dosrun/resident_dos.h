// What DOS does for a program that stays resident and for the programs that
// run after it, in front of the machine that serves the rest (the simulated
// workstation, which serves none of these): INT 21h 00h ends the program as
// 4Ch with status 0 does; 25h and 35h set and get
// an interrupt vector in the table at 0:0; 31h ends the program and keeps
// DX paragraphs of its memory; 62h names the current program's PSP; 09h
// writes the text up to '$' at DS:DX to standard output (as 40h on handle 1
// of the machine); 49h frees a block (nothing to do: memory is not counted);
// and the NUL device: 3Dh opens "NUL" as a handle of its own, which reads
// nothing, writes everything and closes. Those handles are numbered down
// from 19, where the machine's DOS, numbering up from 5, does not reach while
// a program holds a few files.
#ifndef NW_TOOLS_DOSRUN_RESIDENT_DOS_H
#define NW_TOOLS_DOSRUN_RESIDENT_DOS_H

#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>

#include "workstation/machine.h"
#include "workstation/memory.h"

namespace dosrun {

class ResidentDos final : public ws::Machine {
public:
    // Both must outlive this.
    ResidentDos(ws::Machine& machine, ws::ConventionalMemory& memory);

    void int21(port::Registers& r) override;
    void int2f(port::Registers& r) override { machine_.int2f(r); }
    void int10(port::Registers& r) override { machine_.int10(r); }
    void int16(port::Registers& r) override { machine_.int16(r); }
    void far_call(port::FarPtr entry, port::Registers& r, uint16_t first, uint16_t second,
                  uint16_t third) override {
        machine_.far_call(entry, r, first, second, third);
    }

    // The program whose PSP is at `psp` runs from now on.
    void start(uint16_t psp);
    // The paragraphs the program kept when it stayed resident; nothing
    // while it has not.
    std::optional<uint16_t> kept() const { return kept_; }

    // Called at 31h with the status (AL): the program's run ends there.
    std::function<void(int status)> on_stay;

private:
    void print(port::Registers& r);
    void open(port::Registers& r);
    bool nul_handle_call(port::Registers& r);
    void vector(port::Registers& r, bool set);

    static constexpr uint16_t kNulHandles = 20;
    ws::Machine& machine_;
    ws::ConventionalMemory& memory_;
    uint16_t psp_ = 0;
    std::optional<uint16_t> kept_;
    std::bitset<kNulHandles> nul_open_;
};

}  // namespace dosrun

#endif
