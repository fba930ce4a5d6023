// Requester detection, the DBCS lead-byte table, and the two routes by which
// the library reaches DOS and the requester: INT 21h and the VLM far call,
// each with a caller's RequesterRegs block.
#include "client/library_internal.h"

namespace {

// Slot offsets inside a RequesterRegs block, which is reached only through
// its far address.
constexpr uint16_t SLOT_SI = 0;
constexpr uint16_t SLOT_DS = 2;
constexpr uint16_t SLOT_DI = 4;
constexpr uint16_t SLOT_ES = 6;
constexpr uint16_t SLOT_AX = 8;
constexpr uint16_t SLOT_BX = 10;
constexpr uint16_t SLOT_CX = 12;
constexpr uint16_t SLOT_DX = 14;
constexpr uint16_t SLOT_BP = 16;
constexpr uint16_t SLOT_FLAGS = 18;

uint16_t slot(FarPointer block, uint16_t at) { return port::read16(port::far_add(block, at)); }
void set_slot(FarPointer block, uint16_t at, uint16_t v) {
    port::write16(port::far_add(block, at), v);
}

// Every register except bp and flags, from the block, with the mask's
// segment substitutions applied.
port::Registers load_common(FarPointer block, uint16_t mask) {
    port::Registers r{};
    r.ax = slot(block, SLOT_AX);
    r.bx = slot(block, SLOT_BX);
    r.cx = slot(block, SLOT_CX);
    r.dx = slot(block, SLOT_DX);
    r.si = slot(block, SLOT_SI);
    r.di = slot(block, SLOT_DI);
    r.ds = (mask & REQ_USE_DS) != 0 ? slot(block, SLOT_DS) : port::data_segment();
    r.es = (mask & REQ_USE_ES) != 0 ? slot(block, SLOT_ES) : port::current_es();
    return r;
}

void store_common(FarPointer block, const port::Registers& r) {
    set_slot(block, SLOT_AX, r.ax);
    set_slot(block, SLOT_BX, r.bx);
    set_slot(block, SLOT_CX, r.cx);
    set_slot(block, SLOT_DX, r.dx);
    set_slot(block, SLOT_SI, r.si);
    set_slot(block, SLOT_DI, r.di);
    set_slot(block, SLOT_DS, r.ds);
    set_slot(block, SLOT_ES, r.es);
}

// Runs detection when nothing has started it yet; false when it found no
// requester.
bool detection_done_or_succeeds() {
    if (__NWCallsIsInitialized != 0) return true;
    return NWINITVLM() == CC_SUCCESS;
}

}  // namespace

uint16_t NWCALLSINIT(FarPointer, FarPointer) {
    if (_NWInitCalled != 0) return _NWInitResult;
    _NWInitCalled = 1;
    _NWInitResult = NWINITDBCS();
    if (_NWInitResult != CC_SUCCESS) return _NWInitResult;
    _NWInitResult = NWINITVLM();
    if (_NWInitResult != CC_SUCCESS) return _NWInitResult;
    _NWInitResult = CC_SUCCESS;
    return CC_SUCCESS;
}

uint16_t NWINITDBCS() {
    uint8_t country_info[40] = {};
    const FarPointer info = toFarPointer(country_info);
    RequesterRegs regs{};
    regs.ax = 0x3800;
    regs.ds = info.segment;
    regs.dx = info.offset;
    regs.si = info.offset;
    NWSHELLREQUEST(toFarPointer(&regs), REQ_USE_DS | REQ_NO_REQUESTER_CHECK);
    if ((regs.flags & port::FLAG_CARRY) != 0) return CC_COUNTRY_INFO_FAILED;

    // Lead-byte ranges by country, each list ended by (0, 0). Only the list
    // and its terminator are written.
    static const uint8_t japan[] = {0x81, 0x9F, 0xE0, 0xFC, 0x00, 0x00};
    static const uint8_t korea[] = {0xA1, 0xFE, 0x00, 0x00};
    static const uint8_t china[] = {0xA1, 0xFF, 0x00, 0x00};
    static const uint8_t taiwan[] = {0x81, 0xFE, 0x00, 0x00};
    static const uint8_t other[] = {0x00, 0x00};
    const uint8_t* ranges = other;
    uint16_t length = sizeof other;
    switch (regs.bx) {
        case 81:
            ranges = japan;
            length = sizeof japan;
            break;
        case 82:
            ranges = korea;
            length = sizeof korea;
            break;
        case 86:
            ranges = china;
            length = sizeof china;
            break;
        case 88:
            ranges = taiwan;
            length = sizeof taiwan;
            break;
        default: break;
    }
    for (uint16_t i = 0; i < length; ++i) NWCallsDBCSVector[i] = ranges[i];
    return CC_SUCCESS;
}

uint16_t NWINITVLM() {
    // Set first: the probe below goes through NWVLMREQUEST, which must not
    // start detection again.
    __NWCallsIsInitialized = 1;
    _NWVLMState = 0;
    _NWShellState = SHELL_NONE;
    _NWVLMEntry = FAR_NULL;

    port::Registers mux{};
    mux.ax = 0x7A20;
    mux.bx = 0;
    port::int2f(mux);
    if (mux.ax == 0) {
        _NWVLMEntry = FarPointer{mux.bx, mux.es};
        _NWVLMState = VLM_PRESENT;
        RequesterRegs probe{};
        probe.bx = 0;
        NWVLMREQUEST(0, 0x40, 1, toFarPointer(&probe), 0);
        if (probe.ax == 0) _NWVLMState |= VLM_PROBE_OK;
    }

    port::Registers shell{};
    shell.ax = withHighByte(shell.ax, 0xDC);
    shell.cx = 0;
    port::int21(shell);
    if (shell.cx != 0)
        _NWShellState = (_NWVLMState & VLM_PROBE_OK) != 0 ? SHELL_WITH_VLM : SHELL_LOADED;

    // Published only now, after the probe has run on the working copies.
    _NWShellIsLoaded = _NWShellState;
    _NWVLMIsLoaded = _NWVLMState;
    return (_NWShellState != 0 || _NWVLMState != 0) ? CC_SUCCESS : CC_NO_REQUESTER;
}

uint16_t _NWGETNWCALLSSTATE() { return static_cast<uint16_t>(_NWShellIsLoaded | _NWVLMIsLoaded); }

uint16_t NWSHELLREQUEST(FarPointer regs, uint16_t mask) {
    if ((mask & REQ_NO_REQUESTER_CHECK) == 0) {
        if (!detection_done_or_succeeds()) return CC_NO_REQUESTER;
        if (_NWShellState == 0) return CC_NO_REQUESTER;
    }
    port::Registers r = load_common(regs, mask);
    r.bp = slot(regs, SLOT_BP);
    r.flags = 0;
    port::int21(r);
    store_common(regs, r);
    set_slot(regs, SLOT_FLAGS, r.flags);
    if ((r.flags & port::FLAG_CARRY) == 0) return CC_SUCCESS;
    return r.ax != 0 ? r.ax : CC_UNSPECIFIED_ERROR;
}

uint16_t NWVLMREQUEST(uint16_t callerID, uint16_t moduleID, uint16_t functionNumber,
                      FarPointer regs, uint16_t mask) {
    if (!detection_done_or_succeeds()) return CC_NO_REQUESTER;
    if (_NWVLMState == 0) return CC_NO_REQUESTER;
    port::Registers r = load_common(regs, mask);
    port::far_call(_NWVLMEntry, r, callerID, moduleID, functionNumber);
    store_common(regs, r);
    return r.ax;
}
