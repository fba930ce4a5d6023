// Loaded into dosrun with LD_PRELOAD: counts every guest memory write and
// every INT 21h of the emulated CPU, and prints both on standard error when
// dosrun ends: "guest_writes=<n> int21=<n>". The emulated CPU takes a slow
// path for each guest write, so this count is what the copy's speed under
// dosrun depends on.
#include <dlfcn.h>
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

extern "C" uc_err uc_open(uc_arch arch, uc_mode mode, uc_engine** uc) {
    using Open = uc_err (*)(uc_arch, uc_mode, uc_engine**);
    static const Open real_open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "uc_open"));
    const uc_err result = real_open(arch, mode, uc);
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
