// Bindery services: look up an object's ID, add a member to a set property
// and delete one from it (NCP 23, subfunctions 0x35, 0x41 and 0x42).
#include "client/library_internal.h"

namespace {

constexpr uint8_t SUBFUNCTION_GET_OBJECT_ID = 0x35;
constexpr uint8_t SUBFUNCTION_ADD_TO_SET = 0x41;
constexpr uint8_t SUBFUNCTION_DELETE_FROM_SET = 0x42;

// Room for the object name in the set calls' staged request head.
constexpr uint16_t STAGED_OBJECT_NAME_ROOM = 49;

// Both set calls: one routine that differs only in the subfunction byte.
uint16_t changeSetMembership(uint8_t subfunction, uint16_t connHandle, FarPointer objectName,
                             uint16_t objectType, FarPointer propertyName, FarPointer memberName,
                             uint16_t memberType) {
    const uint16_t memberLength = LSTRLEN(memberName);
    const uint16_t objectLength = LSTRLEN(objectName);
    // The staging area must never overflow: a longer name is refused here
    // rather than cut short.
    if (objectLength > STAGED_OBJECT_NAME_ROOM) return CC_BAD_PARAMETER;
    const uint16_t propertyLength = LSTRLEN(propertyName);

    const uint8_t m = lowByte(memberLength);
    const uint8_t o = lowByte(objectLength);
    const uint8_t p = lowByte(propertyLength);

    // Length, subfunction, object type, object name, property name length.
    uint8_t head[6 + STAGED_OBJECT_NAME_ROOM + 1];
    putFunction23Head(head, static_cast<uint8_t>(o + p + m + 8), subfunction);
    head[3] = lowByte(objectType);
    head[4] = highByte(objectType);
    head[5] = o;
    LMOVMEM(objectName, port::far_add(toFarPointer(head), 6), o);
    head[6 + o] = p;

    // Member type and member name length.
    uint8_t member[3];
    member[0] = lowByte(memberType);
    member[1] = highByte(memberType);
    member[2] = m;

    RequestFragment request[4];
    request[0] = RequestFragment{toFarPointer(head), static_cast<uint16_t>(o + 7)};
    request[1] = RequestFragment{propertyName, p};
    request[2] = RequestFragment{toFarPointer(member), 3};
    request[3] = RequestFragment{memberName, m};

    return NWREQUEST(connHandle, NCP_FUNCTION_23, 4, toFarPointer(request), 0, FAR_NULL);
}

}  // namespace

uint16_t NWGETOBJECTID(uint16_t connHandle, FarPointer objectName, uint16_t objectType,
                       FarPointer objectID) {
    const uint8_t n = lowByte(LSTRLEN(objectName));

    uint8_t head[6];
    putFunction23Head(head, static_cast<uint8_t>(n + 4), SUBFUNCTION_GET_OBJECT_ID);
    head[3] = lowByte(objectType);
    head[4] = highByte(objectType);
    head[5] = n;

    RequestFragment request[2];
    request[0] = RequestFragment{toFarPointer(head), 6};
    request[1] = RequestFragment{objectName, n};

    // The server echoes the object's type and name after the ID; they are dropped.
    uint8_t echoedTypeAndName[50];
    RequestFragment reply[2];
    reply[0] = RequestFragment{objectID, 4};
    reply[1] = RequestFragment{toFarPointer(echoedTypeAndName), 50};

    return NWREQUEST(connHandle, NCP_FUNCTION_23, 2, toFarPointer(request), 2, toFarPointer(reply));
}

uint16_t NWADDOBJECTTOSET(uint16_t connHandle, FarPointer objectName, uint16_t objectType,
                          FarPointer propertyName, FarPointer memberName, uint16_t memberType) {
    return changeSetMembership(SUBFUNCTION_ADD_TO_SET, connHandle, objectName, objectType,
                               propertyName, memberName, memberType);
}

uint16_t NWDELETEOBJECTFROMSET(uint16_t connHandle, FarPointer objectName, uint16_t objectType,
                               FarPointer propertyName, FarPointer memberName,
                               uint16_t memberType) {
    return changeSetMembership(SUBFUNCTION_DELETE_FROM_SET, connHandle, objectName, objectType,
                               propertyName, memberName, memberType);
}
