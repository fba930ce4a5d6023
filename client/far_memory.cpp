// Fill, copy, compare and string routines on far pointers, and the two
// byte-order swaps. Copies move a word at a time after aligning on the
// source (the destination for a fill), and end with a single byte when one
// is left; the bytes that result are those of a forward byte-by-byte copy.
#include "client/nwclient.h"

void LSETMEM(FarPointer dest, uint16_t count, uint16_t fill) {
    const uint8_t b = lowByte(fill);
    if (count != 0 && (dest.offset & 1u) != 0) {
        port::write8(dest, b);
        dest = port::far_add(dest, 1);
        --count;
    }
    const uint16_t word = static_cast<uint16_t>((static_cast<uint16_t>(b) << 8) | b);
    while (count >= 2) {
        port::write16(dest, word);
        dest = port::far_add(dest, 2);
        count = static_cast<uint16_t>(count - 2);
    }
    if (count != 0) port::write8(dest, b);
}

void LMOVMEM(FarPointer src, FarPointer dest, uint16_t count) {
    if (count != 0 && (src.offset & 1u) != 0) {
        port::write8(dest, port::read8(src));
        src = port::far_add(src, 1);
        dest = port::far_add(dest, 1);
        --count;
    }
    while (count >= 2) {
        port::write16(dest, port::read16(src));
        src = port::far_add(src, 2);
        dest = port::far_add(dest, 2);
        count = static_cast<uint16_t>(count - 2);
    }
    if (count != 0) port::write8(dest, port::read8(src));
}

void LSTRCPY(FarPointer dest, FarPointer src) {
    if ((src.offset & 1u) != 0) {
        const uint8_t b = port::read8(src);
        port::write8(dest, b);
        if (b == 0) return;
        src = port::far_add(src, 1);
        dest = port::far_add(dest, 1);
    }
    // Each pair is stored as one word; the byte after a NUL is never read, so
    // nothing beyond the string is touched.
    for (;;) {
        const uint8_t lo = port::read8(src);
        if (lo == 0) {
            port::write8(dest, 0);
            return;
        }
        const uint8_t hi = port::read8(port::far_add(src, 1));
        port::write16(dest, static_cast<uint16_t>((static_cast<uint16_t>(hi) << 8) | lo));
        if (hi == 0) return;
        src = port::far_add(src, 2);
        dest = port::far_add(dest, 2);
    }
}

void LSTRCAT(FarPointer dest, FarPointer src) { LSTRCPY(port::far_add(dest, LSTRLEN(dest)), src); }

uint16_t LSTRLEN(FarPointer str) {
    uint16_t n = 0;
    while (port::read8(port::far_add(str, n)) != 0) ++n;
    return n;
}

int16_t LMEMCMP(FarPointer buf1, FarPointer buf2, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t a = port::read8(port::far_add(buf1, i));
        const uint8_t b = port::read8(port::far_add(buf2, i));
        if (a != b) return static_cast<int16_t>(static_cast<int16_t>(a) - static_cast<int16_t>(b));
    }
    return 0;
}

uint16_t NWWORDSWAP(uint16_t value) {
    return static_cast<uint16_t>(static_cast<uint16_t>(value << 8) | (value >> 8));
}

uint32_t NWLONGSWAP(uint32_t value) {
    return ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8) |
           ((value & 0x00FF0000u) >> 8) | ((value & 0xFF000000u) >> 24);
}
