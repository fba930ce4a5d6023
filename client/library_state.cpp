// The library's lasting state: the requester globals, zero at program start.
#include "client/library_internal.h"

uint16_t __NWCallsIsInitialized;
uint16_t _NWShellIsLoaded;
uint16_t _NWVLMIsLoaded;
uint16_t _NWShellState;
uint16_t _NWVLMState;
FarPointer _NWVLMEntry;
uint8_t NWCallsDBCSVector[12];
uint16_t _NWInitCalled;
uint16_t _NWInitResult;
