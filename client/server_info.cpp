// What a file server says about itself (NCP 23, subfunction 17) and the
// version number the rest of the library chooses its request formats by.
#include <stddef.h>

#include "client/library_internal.h"

namespace {

constexpr uint8_t SUBFUNCTION_GET_SERVER_INFO = 0x11;

// The reply's words travel high byte first; they are turned in place.
void swapWordInPlace(FarPointer word) { port::write16(word, NWWORDSWAP(port::read16(word))); }

// A null `out` means the caller does not want this field. `offset` is the field's place in `info`,
// whose bytes are read through its far address.
void copyByteIfWanted(FarPointer out, const ServerVersionInfo& info, size_t offset) {
    if (!port::is_null(out))
        port::write8(out, port::read8(
                              port::far_add(toFarPointer(&info), static_cast<uint16_t>(offset))));
}

// Does the same for a 16-bit field. The words in `info` must already be turned, because they are
// copied as they stand.
void copyWordIfWanted(FarPointer out, const ServerVersionInfo& info, size_t offset) {
    if (!port::is_null(out))
        port::write16(out, port::read16(
                               port::far_add(toFarPointer(&info), static_cast<uint16_t>(offset))));
}

}  // namespace

// Fills the caller's block, which must hold a whole ServerVersionInfo. On success its four words
// are in native order; on any failure the block is all zero.
uint16_t NWGETFILESERVERVERSIONINFO(uint16_t connHandle, FarPointer versionInfo) {
    uint8_t request[FUNCTION_23_HEAD_SIZE];
    putFunction23Head(request, 0x01, SUBFUNCTION_GET_SERVER_INFO);

    RequestFragment requestFragment{toFarPointer(request), FUNCTION_23_HEAD_SIZE};
    // The reply is spread straight into the caller's block, with no copy in between.
    RequestFragment replyFragment{versionInfo, sizeof(ServerVersionInfo)};

    const uint16_t code = NWREQUEST(connHandle, NCP_FUNCTION_23, 1, toFarPointer(&requestFragment),
                                    1, toFarPointer(&replyFragment));
    // NWREQUEST spreads the reply even when the server reports an error, and writes nothing when
    // it refuses early. Clearing here gives the caller the same result in both cases.
    if (code != CC_SUCCESS) {
        LSETMEM(versionInfo, sizeof(ServerVersionInfo), 0);
        return code;
    }
    // Only the word fields need turning. Bytes 00 FA arrive as FA00h and become 00FAh, which is
    // 250.
    swapWordInPlace(port::far_add(versionInfo, offsetof(ServerVersionInfo, maxConnections)));
    swapWordInPlace(port::far_add(versionInfo, offsetof(ServerVersionInfo, connectionsInUse)));
    swapWordInPlace(port::far_add(versionInfo, offsetof(ServerVersionInfo, maxVolumes)));
    swapWordInPlace(port::far_add(versionInfo, offsetof(ServerVersionInfo, peakConnections)));
    return CC_SUCCESS;
}

// Reads everything into a local block, then hands out the fields whose address is not null. On
// failure no output is written.
uint16_t NWGETFILESERVERINFORMATION(uint16_t connHandle, FarPointer serverName,
                                    FarPointer majorVersion, FarPointer minorVersion,
                                    FarPointer revision, FarPointer maxConnections,
                                    FarPointer peakConnections, FarPointer connectionsInUse,
                                    FarPointer maxVolumes, FarPointer sftLevel,
                                    FarPointer ttsLevel) {
    ServerVersionInfo info{};
    const uint16_t code = NWGETFILESERVERVERSIONINFO(connHandle, toFarPointer(&info));
    if (code != CC_SUCCESS) return code;

    // The copy starts at the head of `info`, so serverName must remain its first member. The
    // caller's buffer needs room for the full field.
    if (!port::is_null(serverName))
        LMOVMEM(toFarPointer(&info), serverName, sizeof(info.serverName));
    copyByteIfWanted(majorVersion, info, offsetof(ServerVersionInfo, majorVersion));
    copyByteIfWanted(minorVersion, info, offsetof(ServerVersionInfo, minorVersion));
    copyByteIfWanted(revision, info, offsetof(ServerVersionInfo, revision));
    copyWordIfWanted(maxConnections, info, offsetof(ServerVersionInfo, maxConnections));
    copyWordIfWanted(peakConnections, info, offsetof(ServerVersionInfo, peakConnections));
    copyWordIfWanted(connectionsInUse, info, offsetof(ServerVersionInfo, connectionsInUse));
    copyWordIfWanted(maxVolumes, info, offsetof(ServerVersionInfo, maxVolumes));
    copyByteIfWanted(sftLevel, info, offsetof(ServerVersionInfo, sftLevel));
    copyByteIfWanted(ttsLevel, info, offsetof(ServerVersionInfo, ttsLevel));
    return CC_SUCCESS;
}

// Shell connections take the version from the server's own reply, others from the requester.
// `serverVersion` is left untouched on failure.
uint16_t NWGETFILESERVERVERSION(uint16_t connHandle, FarPointer serverVersion) {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint16_t code;
    if (isShellConnectionID(connHandle)) {
        code = NWGETFILESERVERINFORMATION(connHandle, FAR_NULL, toFarPointer(&major),
                                          toFarPointer(&minor), FAR_NULL, FAR_NULL, FAR_NULL,
                                          FAR_NULL, FAR_NULL, FAR_NULL, FAR_NULL);
    } else {
        RequesterRegs regs{};
        regs.bx = static_cast<uint16_t>(CONN_INFO_VERSION << 8);  // bh
        regs.cx = connHandle;
        code = NWVLMREQUEST(0, 0x10, 0x07, toFarPointer(&regs), 0);
        // The requester returns both numbers in dx, major in dl and minor in dh. After a failed
        // call they are discarded by the check below.
        major = lowByte(regs.dx);
        minor = highByte(regs.dx);
    }
    if (code != CC_SUCCESS) return code;
    // Version 3.11 gives 3 x 1000 + 11 x 10 = 3110, the first value above the older request
    // format's range.
    port::write16(serverVersion, static_cast<uint16_t>(major * 1000u + minor * 10u));
    return CC_SUCCESS;
}
