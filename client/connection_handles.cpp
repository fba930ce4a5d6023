// Connection handles: 1 to 8 are shell connection IDs (slots of the shell's
// connection and server-name tables), every other value a VLM handle.
#include "client/library_internal.h"

namespace {

constexpr uint16_t NAME_ENTRY_SIZE = 48;

// Asks the shell for one of its tables (0xEF03 connections, 0xEF04 server
// names). On failure the code is 0x8900 | AL as the call left it.
uint16_t shell_table(uint16_t function, FarPointer& table) {
    RequesterRegs regs{};
    regs.ax = function;
    if (NWSHELLREQUEST(toFarPointer(&regs), 0) != CC_SUCCESS)
        return static_cast<uint16_t>(CC_SERVER_ERROR_BASE | lowByte(regs.ax));
    table = FarPointer{regs.si, regs.es};
    return CC_SUCCESS;
}

uint16_t shell_lookup(FarPointer serverName, FarPointer connHandle) {
    FarPointer conns = FAR_NULL;
    FarPointer names = FAR_NULL;
    uint16_t cc = shell_table(0xEF03, conns);
    if (cc != CC_SUCCESS) return cc;
    cc = shell_table(0xEF04, names);
    if (cc != CC_SUCCESS) return cc;

    // The NUL takes part in the comparison, so a prefix never matches. A name
    // that does not fit one 48-byte entry with its NUL can never match, and
    // is not compared, so nothing past an entry is ever read.
    const uint16_t length = LSTRLEN(serverName);
    if (length >= NAME_ENTRY_SIZE) return CC_SERVER_NOT_CONNECTED;
    const uint16_t n = static_cast<uint16_t>(length + 1);
    for (uint16_t i = 0; i < LAST_SHELL_CONNECTION_ID; ++i) {
        if (port::read8(port::far_add(conns, static_cast<uint16_t>(i * SHELL_CONN_ENTRY_SIZE))) ==
            0)
            continue;
        const FarPointer entry = port::far_add(names, static_cast<uint16_t>(i * NAME_ENTRY_SIZE));
        if (LMEMCMP(serverName, entry, n) == 0) {
            port::write16(connHandle, static_cast<uint16_t>(i + 1));
            return CC_SUCCESS;
        }
    }
    return CC_SERVER_NOT_CONNECTED;
}

uint16_t vlm_lookup(FarPointer serverName, FarPointer connHandle) {
    RequesterRegs regs{};
    regs.si = serverName.offset;
    regs.ds = serverName.segment;
    regs.cx = 0;
    const uint16_t cc = NWVLMREQUEST(0, 0x10, 0x0E, toFarPointer(&regs), REQ_USE_DS);
    if (cc == CC_CONN_NOT_IN_USE) return CC_SERVER_NOT_CONNECTED;
    if (cc != CC_SUCCESS) return cc;
    const uint16_t handle = regs.cx;
    port::write16(connHandle, handle);
    NWLOCKCONNECTION(handle);  // a failed lock does not fail the lookup
    return CC_SUCCESS;
}

}  // namespace

uint16_t NWGETCONNECTIONHANDLE(FarPointer serverName, uint16_t, FarPointer connHandle,
                               FarPointer reservedOut) {
    uint16_t unwanted = 0;
    if (port::is_null(connHandle)) connHandle = toFarPointer(&unwanted);
    port::write16(connHandle, 0);
    if (!port::is_null(reservedOut)) port::write16(reservedOut, 0);
    // The loaded requester decides, not a handle value.
    if (_NWShellIsLoaded == SHELL_LOADED) return shell_lookup(serverName, connHandle);
    return vlm_lookup(serverName, connHandle);
}

uint16_t NWGETCONNECTIONID(FarPointer serverName, uint16_t reserved, FarPointer connHandle,
                           FarPointer reservedOut) {
    return NWGETCONNECTIONHANDLE(serverName, reserved, connHandle, reservedOut);
}

uint16_t NWISIDINUSE(uint16_t connHandle) {
    if (connHandle > LAST_SHELL_CONNECTION_ID) {
        RequesterRegs regs{};
        regs.cx = connHandle;
        return NWVLMREQUEST(0, 0x10, 0x05, toFarPointer(&regs), 0) == CC_SUCCESS ? 1 : 0;
    }
    if (connHandle == 0) return 0;
    RequesterRegs regs{};
    regs.ax = 0xEF03;
    if (NWSHELLREQUEST(toFarPointer(&regs), 0) != CC_SUCCESS) return 0;
    const FarPointer entry =
        port::far_add(FarPointer{regs.si, regs.es},
                      static_cast<uint16_t>((connHandle - 1) * SHELL_CONN_ENTRY_SIZE));
    return port::read8(entry);
}

uint16_t NWLOCKCONNECTION(uint16_t connHandle) {
    if (isShellConnectionID(connHandle)) return CC_SUCCESS;
    RequesterRegs regs{};
    regs.bx = 5;
    regs.cx = connHandle;
    regs.dx = 8;  // dl = 8; dh carries no input
    return NWVLMREQUEST(0, 0x32, 0x0C, toFarPointer(&regs), 0);
}
