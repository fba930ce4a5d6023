#include "tools/dosrun/code_pages.h"

#include <dlfcn.h>

namespace dosrun {

namespace {

constexpr unsigned kPageBits = 12;  // the library's x86 target page
constexpr uint64_t kPageSize = uint64_t{1} << kPageBits;
constexpr int kPageWrite = 2;  // the write bit of the library's page protection

// The library's own functions, as its x86 target names them.
using SetPageFn = void (*)(void* cpu, uint64_t vaddr, uint64_t paddr, uint32_t attrs, int prot,
                           int mmu_idx, uint64_t size);
using ProtectCodeFn = void (*)(void* uc, uint64_t ram_addr);
using SetDirtyFn = void (*)(void* cpu, uint64_t vaddr);
using ResetDirtyFn = void (*)(void* cpu, uintptr_t host_start, uint64_t length);

template <typename Fn>
Fn library_function(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

struct Library {
    SetPageFn set_page = library_function<SetPageFn>("tlb_set_page_with_attrs_x86_64");
    ProtectCodeFn protect_code = library_function<ProtectCodeFn>("tlb_protect_code_x86_64");
    SetDirtyFn set_dirty = library_function<SetDirtyFn>("tlb_set_dirty_x86_64");
    ResetDirtyFn reset_dirty = library_function<ResetDirtyFn>("tlb_reset_dirty_x86_64");

    bool complete() const { return set_page && protect_code && set_dirty && reset_dirty; }
};

const Library& library() {
    static const Library functions;
    return functions;
}

thread_local CodePages* tracked = nullptr;

}  // namespace

CodePages::CodePages(uc_engine* uc, uint8_t* memory, std::size_t size)
    : uc_(uc), memory_(memory), size_(size), code_((size + kPageSize - 1) / kPageSize) {
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    if (major != 2 || minor != 0 || !library().complete() || tracked) return;
    tracked = this;
    tracking_ = true;
}

CodePages::~CodePages() {
    if (tracked == this) tracked = nullptr;
}

CodePages::Running::Running(CodePages& pages) : pages_(pages) { pages_.running_ = true; }

CodePages::Running::~Running() { pages_.running_ = false; }

void CodePages::page_filled(void* cpu, uint64_t vaddr, uint64_t paddr, int prot) {
    if (!running_ || !(prot & kPageWrite) || paddr >= size_ || code_[paddr >> kPageBits]) return;
    cpu_ = cpu;
    library().set_dirty(cpu, vaddr);
}

void CodePages::code_translated(void* uc, uint64_t ram_addr) {
    if (uc != uc_) return;
    if (ram_addr >= size_) {
        // Not the one block at 0: no page can be known free of code.
        code_.assign(code_.size(), true);
        if (cpu_) library().reset_dirty(cpu_, reinterpret_cast<uintptr_t>(memory_), size_);
        return;
    }
    const uint64_t page = ram_addr >> kPageBits;
    if (code_[page]) return;
    code_[page] = true;
    // Entries filled before take the slow path again from now on.
    if (cpu_)
        library().reset_dirty(cpu_, reinterpret_cast<uintptr_t>(memory_) + page * kPageSize,
                              kPageSize);
}

}  // namespace dosrun

// The library's functions, passed on, with the record added.
extern "C" {

__attribute__((visibility("default"))) void tlb_set_page_with_attrs_x86_64(
    void* cpu, uint64_t vaddr, uint64_t paddr, uint32_t attrs, int prot, int mmu_idx,
    uint64_t size) {
    dosrun::library().set_page(cpu, vaddr, paddr, attrs, prot, mmu_idx, size);
    if (dosrun::tracked) dosrun::tracked->page_filled(cpu, vaddr, paddr, prot);
}

__attribute__((visibility("default"))) void tlb_protect_code_x86_64(void* uc, uint64_t ram_addr) {
    dosrun::library().protect_code(uc, ram_addr);
    if (dosrun::tracked) dosrun::tracked->code_translated(uc, ram_addr);
}
}
