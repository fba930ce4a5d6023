// libunicorn 2.0's code generator ends the process with abort() on some
// instructions that its translator lets through (a far call or jump through
// a register, FF /3 and FF /5 with a register operand, and LOCK CMP or CMPS,
// all of which a 386 refuses as invalid). Which bytes do that is the
// library's own affair, and code can be written and run at any time, so a
// run does not look for them beforehand: it catches the abort instead.
// start_catching_abort runs uc_emu_start so that an abort the library raises
// on this thread while it runs returns here; the library's own words on
// stderr are kept back, and passed on when it returns in the ordinary way.
// After an abort the engine is in whatever state the library left it: it
// may not be run or closed again; reading its registers (plain fields of the
// CPU's state) is all that is left to do with it.
//
// Hooks called from the run that run the caller's own code mark their span
// with OwnCode: an abort there ends the process as it always would, and
// stderr is the real one.
#ifndef NW_TOOLS_DOSRUN_LIBRARY_ABORT_H
#define NW_TOOLS_DOSRUN_LIBRARY_ABORT_H

#include <unicorn/unicorn.h>

#include <cstdint>

namespace dosrun {

// uc_emu_start(uc, begin, until, 0, count); `aborted` says whether the
// library aborted (the result is then UC_ERR_EXCEPTION).
uc_err start_catching_abort(uc_engine* uc, uint64_t begin, uint64_t until, uint64_t count,
                            bool& aborted);

class OwnCode {
public:
    OwnCode();
    ~OwnCode();
    OwnCode(const OwnCode&) = delete;
    OwnCode& operator=(const OwnCode&) = delete;

private:
    bool was_in_library_;
};

}  // namespace dosrun

#endif
