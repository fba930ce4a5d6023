// The head every NCP function-23 request starts with.
#include "client/library_internal.h"

void putFunction23Head(uint8_t* head, uint8_t length, uint8_t subfunction) {
    head[0] = 0x00;
    head[1] = length;
    head[2] = subfunction;
}
