// The memory routines the compiler may call on its own for copies, fills and
// comparisons of objects. In a .COM, ES = DS, so the string instructions
// reach the program's own data.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memcpy(void* dest, const void* src, size_t count) {
    void* d = dest;
    asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(count) : : "memory");
    return dest;
}

// Backwards when the destination starts inside the source, so that an
// overlapping source is read before it is overwritten.
void* memmove(void* dest, const void* src, size_t count) {
    const uintptr_t d = reinterpret_cast<uintptr_t>(dest);
    const uintptr_t s = reinterpret_cast<uintptr_t>(src);
    if (d <= s || d >= s + count) return memcpy(dest, src, count);
    void* last_d = reinterpret_cast<void*>(d + count - 1);
    const void* last_s = reinterpret_cast<const void*>(s + count - 1);
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(last_d), "+S"(last_s), "+c"(count) : : "memory");
    return dest;
}

void* memset(void* dest, int value, size_t count) {
    void* d = dest;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return dest;
}

int memcmp(const void* a, const void* b, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(a);
    const uint8_t* q = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < count; ++i) {
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    }
    return 0;
}

}  // extern "C"
