// The workstation's connection number on a server, the VLM requester's
// connection information, and who is logged in at a connection number
// (NCP 23, subfunctions 22 and 28).
#include "client/library_internal.h"

namespace {

constexpr uint8_t SUBFUNCTION_OLD_CONNECTION_INFO = 0x16;
constexpr uint8_t SUBFUNCTION_CONNECTION_INFO = 0x1C;

constexpr uint16_t SHELL_ENTRY_OLD_CONN_NUMBER = 23;  // one byte, servers below 3110
constexpr uint16_t SHELL_ENTRY_CONN_NUMBER = 27;      // a word, servers of 3110 and up

}  // namespace

uint16_t NWGETCONNINFO(uint16_t connHandle, uint16_t infoType, FarPointer infoOut) {
    if (isShellConnectionID(connHandle)) return CC_NOT_VLM_CONNECTION;

    RequesterRegs regs{};
    const FarPointer block = toFarPointer(&regs);
    uint16_t code;
    switch (infoType) {
        case 1:
        case 3:
        case 4:
        case CONN_INFO_VERSION:
        case 9:
        case CONN_INFO_CONN_NUMBER:
        case 15:
            regs.bx = static_cast<uint16_t>(infoType << 8);  // bh
            regs.cx = connHandle;
            code = NWVLMREQUEST(0, 0x10, 0x07, block, 0);
            if (code != CC_SUCCESS) return code;
            if (infoType == 3 || infoType == 4) {
                port::write16(infoOut, lowByte(regs.dx));
            } else if (infoType == CONN_INFO_VERSION) {
                port::write16(infoOut, static_cast<uint16_t>(lowByte(regs.dx) * 1000u +
                                                             highByte(regs.dx) * 10u));
            } else {
                port::write16(infoOut, regs.dx);
            }
            return CC_SUCCESS;
        case 0x8000:
            regs.bx = 0;
            code = NWVLMREQUEST(0, 0x10, 0x10, block, 0);
            if (code != CC_SUCCESS) return code;
            port::write16(infoOut, lowByte(regs.bx));
            return CC_SUCCESS;
        case 0x8001:
            regs.bx = 0x1100;  // bh
            regs.cx = connHandle;
            regs.dx = 12;
            regs.es = infoOut.segment;
            regs.di = infoOut.offset;
            return NWVLMREQUEST(0, 0x10, 0x07, block, REQ_USE_ES);
        case 0x8002:
            regs.cx = connHandle;
            regs.es = infoOut.segment;
            regs.di = infoOut.offset;
            return NWVLMREQUEST(0, 0x10, 0x0D, block, REQ_USE_ES);
        default: return CC_BAD_PARAMETER;
    }
}

uint16_t NWGETCONNECTIONNUMBER(uint16_t connHandle, FarPointer connNumber) {
    if (!isShellConnectionID(connHandle))
        return NWGETCONNINFO(connHandle, CONN_INFO_CONN_NUMBER, connNumber);

    RequesterRegs regs{};
    regs.ax = 0xEF03;
    // Any failure counts, also a code whose low byte is 0 (DOS error 0100h,
    // say): the table address in ES:SI is then no address at all.
    const uint16_t tableCode = NWSHELLREQUEST(toFarPointer(&regs), 0);
    if (tableCode != CC_SUCCESS)
        return static_cast<uint16_t>(CC_SERVER_ERROR_BASE | lowByte(tableCode));

    const FarPointer entry =
        port::far_add(FarPointer{regs.si, regs.es},
                      static_cast<uint16_t>((connHandle - 1) * SHELL_CONN_ENTRY_SIZE));
    // Only a slot marked 0xFF counts here, stricter than the in-use test.
    if (port::read8(entry) != 0xFF) return static_cast<uint16_t>(CC_SERVER_ERROR_BASE | 0xFF);

    uint16_t version = 0;
    const uint16_t code = NWGETFILESERVERVERSION(connHandle, toFarPointer(&version));
    if (code != CC_SUCCESS) return code;

    if (version >= NEWER_FORMAT_FIRST_VERSION)
        port::write16(connNumber, port::read16(port::far_add(entry, SHELL_ENTRY_CONN_NUMBER)));
    else
        port::write16(connNumber, port::read8(port::far_add(entry, SHELL_ENTRY_OLD_CONN_NUMBER)));
    return CC_SUCCESS;
}

uint16_t NWGETCONNECTIONINFORMATION(uint16_t connHandle, uint16_t connNumber, FarPointer objectName,
                                    FarPointer objectType, FarPointer objectID,
                                    FarPointer loginTime) {
    uint16_t version = 0;
    const uint16_t code = NWGETFILESERVERVERSION(connHandle, toFarPointer(&version));
    if (code != CC_SUCCESS) return code;

    // The older request has room for the low byte of the number only.
    uint8_t request[7];
    RequestFragment requestFragment{toFarPointer(request), 4};
    uint8_t length = 0x02;
    uint8_t subfunction = SUBFUNCTION_OLD_CONNECTION_INFO;
    request[3] = lowByte(connNumber);
    if (!usesOlderRequestFormat(version)) {
        length = 0x05;
        subfunction = SUBFUNCTION_CONNECTION_INFO;
        request[4] = highByte(connNumber);
        request[5] = 0x00;
        request[6] = 0x00;
        requestFragment.length = 7;
    }
    putFunction23Head(request, length, subfunction);

    // Outputs the caller does not want, and the trailing byte, land in scratch.
    uint8_t scratch[48];
    const FarPointer discard = toFarPointer(scratch);
    RequestFragment reply[5];
    reply[0] = RequestFragment{port::is_null(objectID) ? discard : objectID, 4};
    reply[1] = RequestFragment{port::is_null(objectType) ? discard : objectType, 2};
    reply[2] = RequestFragment{port::is_null(objectName) ? discard : objectName, 48};
    reply[3] = RequestFragment{port::is_null(loginTime) ? discard : loginTime, 7};
    reply[4] = RequestFragment{discard, 1};

    return NWREQUEST(connHandle, NCP_FUNCTION_23, 1, toFarPointer(&requestFragment), 5,
                     toFarPointer(reply));
}
