// Linked into a copy of dosrun with -Wl,--wrap=uc_open: counts every guest
// memory write and every INT 21h of the emulated CPU, and prints both on
// standard error when dosrun ends: "guest_writes=<n> int21=<n>". The
// emulated CPU takes a slow path for each guest write, so this count is what
// the copy's speed under dosrun depends on.
#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

unsigned long long guest_writes = 0;
unsigned long long int21_calls = 0;

void count_write(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void*) { ++guest_writes; }

void count_interrupt(uc_engine*, uint32_t vector, void*) {
    if (vector == 0x21) ++int21_calls;
}

void report() { std::fprintf(stderr, "guest_writes=%llu int21=%llu\n", guest_writes, int21_calls); }

}  // namespace

extern "C" uc_err __real_uc_open(uc_arch arch, uc_mode mode, uc_engine** uc);

extern "C" uc_err __wrap_uc_open(uc_arch arch, uc_mode mode, uc_engine** uc) {
    const uc_err result = __real_uc_open(arch, mode, uc);
    if (result != UC_ERR_OK) return result;
    uc_hook write_hook;
    uc_hook interrupt_hook;
    uc_hook_add(*uc, &write_hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(count_write),
                nullptr, 1, 0);
    uc_hook_add(*uc, &interrupt_hook, UC_HOOK_INTR, reinterpret_cast<void*>(count_interrupt),
                nullptr, 1, 0);
    static bool reporting = false;
    if (!reporting) {
        reporting = true;
        std::atexit(report);
    }
    return result;
}
