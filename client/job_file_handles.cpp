// Job file handles: give a server file handle a DOS handle through the
// requester, close a server handle (NCP 66) or a DOS handle (DOS 3Eh).
#include <stddef.h>

#include "client/library_internal.h"

namespace {

constexpr uint16_t NCP_CLOSE_FILE = 0x42;
constexpr uint16_t DOS_CLOSE_HANDLE = 0x3E00;
constexpr uint16_t SHELL_CONVERT_HANDLE = 0xB400;

// The six-byte server handle from the four bytes a job entry keeps: their
// first word plus one (low byte first, wrapping), then the four bytes.
void rebuildSixByteHandle(FarPointer fourByte, FarPointer sixByte) {
    port::write16(sixByte, static_cast<uint16_t>(port::read16(fourByte) + 1));
    LMOVMEM(fourByte, port::far_add(sixByte, 2), 4);
}

// Six bytes from a handle of size 6 or 4; false for any other size.
bool takeSixByteHandle(FarPointer handle, uint16_t size, FarPointer sixByte) {
    if (size == 6) {
        LMOVMEM(handle, sixByte, 6);
        return true;
    }
    if (size == 4) {
        rebuildSixByteHandle(handle, sixByte);
        return true;
    }
    return false;
}

void putSizeLowByteFirst(uint8_t* out, uint32_t size) {
    out[0] = static_cast<uint8_t>(size);
    out[1] = static_cast<uint8_t>(size >> 8);
    out[2] = static_cast<uint8_t>(size >> 16);
    out[3] = static_cast<uint8_t>(size >> 24);
}

uint16_t closeDosHandle(uint16_t dosHandle) {
    RequesterRegs regs{};
    regs.ax = DOS_CLOSE_HANDLE;
    regs.bx = dosHandle;
    return NWSHELLREQUEST(toFarPointer(&regs), REQ_NO_REQUESTER_CHECK);
}

}  // namespace

uint16_t NWCONVERTHANDLE(uint16_t connHandle, uint8_t accessMode, FarPointer NWHandle,
                         uint16_t handleSize, uint32_t fileSize, FarPointer fileHandle) {
    uint8_t serverHandle[6] = {};
    // Bit 15 of the size does not tell the form.
    if (!takeSixByteHandle(NWHandle, static_cast<uint16_t>(handleSize & 0x7FFF),
                           toFarPointer(serverHandle)))
        return CC_BAD_PARAMETER;

    RequesterRegs regs{};
    uint16_t code;
    uint16_t dosHandle;
    if (isShellConnectionID(connHandle)) {
        ShellHandleRecord record;
        record.connectionNumber = lowByte(connHandle);
        // The shell wants a mode with an access bit; none given means 0x13 added.
        record.accessMode =
            (accessMode & 0x03) != 0 ? accessMode : static_cast<uint8_t>(accessMode | 0x13);
        LMOVMEM(toFarPointer(serverHandle), toFarPointer(record.serverHandle), 6);
        putSizeLowByteFirst(record.fileSize, fileSize);

        const FarPointer recordAddress = toFarPointer(&record);
        regs.ax = SHELL_CONVERT_HANDLE;
        regs.ds = recordAddress.segment;
        regs.si = recordAddress.offset;
        code = NWSHELLREQUEST(toFarPointer(&regs), REQ_USE_DS);
        dosHandle = regs.ax;
    } else {
        VlmHandleRecord record;
        LSETMEM(toFarPointer(&record), sizeof(record), 0);
        LMOVMEM(toFarPointer(serverHandle), toFarPointer(record.serverHandle), 6);
        record.accessMode = accessMode;
        putSizeLowByteFirst(record.fileSize, fileSize);

        const FarPointer recordAddress = toFarPointer(&record);
        regs.cx = connHandle;
        regs.es = recordAddress.segment;
        regs.di = recordAddress.offset;
        code = NWVLMREQUEST(0, 0x40, 4, toFarPointer(&regs), REQ_USE_ES);
        dosHandle = regs.bx;
    }
    // A failed conversion leaves 0, never a stale handle.
    port::write16(fileHandle, code == CC_SUCCESS ? dosHandle : 0);
    return code;
}

uint16_t NWCLOSEFILE(uint16_t connHandle, FarPointer NWHandle, uint16_t handleSize) {
    if (handleSize == 2) return closeDosHandle(port::read16(NWHandle));

    uint8_t request[7];
    request[0] = 0x00;
    if (!takeSixByteHandle(NWHandle, handleSize, port::far_add(toFarPointer(request), 1)))
        return CC_BAD_PARAMETER;

    RequestFragment fragment{toFarPointer(request), 7};
    return NWREQUEST(connHandle, NCP_CLOSE_FILE, 1, toFarPointer(&fragment), 0, FAR_NULL);
}

uint16_t NWDOSCLOSE(uint16_t fileHandle) { return closeDosHandle(fileHandle); }
