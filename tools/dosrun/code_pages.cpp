/*
 * Keeps pages with translated code apart from data pages while an engine runs, so that stores to
 * data pages skip the library's slow path. The two interposed functions at the end pass each call
 * on to the library and then to the CodePages object tracked on the thread. A TLB fill opens a
 * page to direct stores unless its bit in code_ is set; a translation sets that bit and closes the
 * entries opened before. Fills name no engine, so they count only while a Running object exists,
 * which must therefore surround the run.
 */
#include "tools/dosrun/code_pages.h"

#include <dlfcn.h>

#include <cstring>
#include <iterator>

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
    // RTLD_NEXT looks past the object this code is in, whose own interposed definitions would
    // otherwise be found and call themselves without end. A name that is not found gives null,
    // which complete() reports.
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

// The page count is rounded up: 5000 bytes give 2 pages. Each early return leaves tracking_ false
// with a reason set.
CodePages::CodePages(uc_engine* uc, uint8_t* memory, std::size_t size)
    : uc_(uc), memory_(memory), size_(size), code_((size + kPageSize - 1) / kPageSize) {
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    if (major != 2 || minor != 0) {
        why_not_tracking_ = "the library is version " + std::to_string(major) + "." +
                            std::to_string(minor) + ", not 2.0";
        return;
    }
    if (!library().complete()) {
        why_not_tracking_ = "the library lacks functions that the record needs";
        return;
    }
    if (tracked) {
        why_not_tracking_ = "another engine on this thread keeps the record";
        return;
    }
    tracked = this;
    tracking_ = true;
}

CodePages::~CodePages() {
    // An object that never took the record must not clear another's. Since `tracked` is per
    // thread, the object that holds it has to be destroyed on the thread that made it.
    if (tracked == this) tracked = nullptr;
}

CodePages::Running::Running(CodePages& pages) : pages_(pages) { pages_.running_ = true; }

CodePages::Running::~Running() { pages_.running_ = false; }

void CodePages::page_filled(void* cpu, uint64_t vaddr, uint64_t paddr, int prot) {
    if (!running_) return;
    ++pages_filled_;
    // The bound is tested before code_ is indexed; paddr 0x12345 looks at page 0x12. cpu_ is set
    // only past this test, so while it is null no entry has been opened and code_translated has
    // nothing to close.
    if (!(prot & kPageWrite) || paddr >= size_ || code_[paddr >> kPageBits]) return;
    cpu_ = cpu;
    library().set_dirty(cpu, vaddr);
}

void CodePages::code_translated(void* uc, uint64_t ram_addr) {
    if (uc != uc_) return;
    ++code_translated_;
    if (ram_addr >= size_) {
        // Not the one block at 0: no page can be known free of code.
        code_.assign(code_.size(), true);
        if (cpu_) library().reset_dirty(cpu_, reinterpret_cast<uintptr_t>(memory_), size_);
        return;
    }
    const uint64_t page = ram_addr >> kPageBits;
    // Bits in code_ are never cleared, so a page that once held code stays on the slow path, and
    // its entries need closing only once.
    if (code_[page]) return;
    code_[page] = true;
    // Entries filled before take the slow path again from now on.
    if (cpu_)
        library().reset_dirty(cpu_, reinterpret_cast<uintptr_t>(memory_) + page * kPageSize,
                              kPageSize);
}

std::string CodePages::self_test(uint64_t scratch, Stub stub) {
    if (!tracking_) return why_not_tracking_;
    constexpr std::size_t kScratch = 2 * kPageSize;
    // Alignment puts the program and its store at offset 1000h on separate pages, and scratch / 16
    // has to fit in CS.
    if (scratch % kPageSize != 0 || scratch > size_ - kScratch || scratch / 16 > 0xFFFF)
        return "no room for the test";
    // mov cx, 2; jmp $+2; again: mov al, 1; mov byte cs:[target], 5;
    // mov byte cs:[1000h], 0A5h; loop again. With `target` at again+1, the
    // second round runs mov al, 5.
    constexpr uint16_t kAgainImmediate = 0x0006;
    constexpr uint16_t kMissedByte = 0x0FFF;
    const uint16_t target = stub == Stub::ChangesItself ? kAgainImmediate : kMissedByte;
    // The loop body starts at offset 5 with MOV AL, whose immediate is at offset 6. LOOP ends at
    // offset 21, and F0h takes 16 off that, back to 5. With kMissedByte the store lands on the
    // last byte of the code's own page, so AL stays 1 and the test reports a failure.
    const uint8_t code[] = {0xB9,
                            0x02,
                            0x00,
                            0xEB,
                            0x00,
                            0xB0,
                            0x01,
                            0x2E,
                            0xC6,
                            0x06,
                            static_cast<uint8_t>(target),
                            static_cast<uint8_t>(target >> 8),
                            0x05,
                            0x2E,
                            0xC6,
                            0x06,
                            0x00,
                            0x10,
                            0xA5,
                            0xE2,
                            0xF0};
    constexpr uint64_t kStoredAt = kPageSize;  // the store to the page without code

    std::vector<uint8_t> saved(memory_ + scratch, memory_ + scratch + kScratch);
    std::memset(memory_ + scratch, 0, kScratch);
    std::memcpy(memory_ + scratch, code, sizeof code);
    constexpr int kRegs[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_CS, UC_X86_REG_EIP};
    // Zeroed because a register read may fill fewer than eight bytes. These four registers are all
    // that the program changes: MOV, JMP and LOOP leave the flags alone.
    uint64_t regs[std::size(kRegs)] = {};
    for (std::size_t i = 0; i < std::size(kRegs); ++i) uc_reg_read(uc_, kRegs[i], &regs[i]);

    const uint64_t segment = scratch / 16;
    // In 16-bit mode uc_emu_start works out IP from its linear address and CS, so CS must be set
    // first: scratch F0000h gives segment F000h and IP 0.
    uc_reg_write(uc_, UC_X86_REG_CS, &segment);
    const uint64_t filled_before = pages_filled_, translated_before = code_translated_;
    uc_err err;
    {
        const Running running(*this);
        err = uc_emu_start(uc_, scratch, scratch + sizeof code, 0, 0);
    }
    uint64_t al = 0;
    uc_reg_read(uc_, UC_X86_REG_AL, &al);
    // Read before the saved bytes go back, which would wipe out the result.
    const bool stored = memory_[scratch + kStoredAt] == 0xA5;

    std::memcpy(memory_ + scratch, saved.data(), kScratch);
    // The bytes were put back through the host pointer, which the library does not notice, so the
    // test program's translations have to be dropped by hand.
    uc_ctl_remove_cache(uc_, scratch, scratch + kScratch);
    for (std::size_t i = 0; i < std::size(kRegs); ++i) uc_reg_write(uc_, kRegs[i], &regs[i]);

    if (err != UC_ERR_OK) return std::string("the test program stopped: ") + uc_strerror(err);
    if (al != 5) return "a change to code that had already run was not seen";
    if (!stored) return "a store did not reach memory";
    if (pages_filled_ == filled_before || code_translated_ == translated_before)
        return "the library did not call the functions that keep the record";
    return {};
}

}  // namespace dosrun

// The library's functions, passed on, with the record added.
extern "C" {

__attribute__((visibility("default"))) void tlb_set_page_with_attrs_x86_64(
    void* cpu, uint64_t vaddr, uint64_t paddr, uint32_t attrs, int prot, int mmu_idx,
    uint64_t size) {
    // The library has to fill the entry first: page_filled then changes that entry.
    dosrun::library().set_page(cpu, vaddr, paddr, attrs, prot, mmu_idx, size);
    if (dosrun::tracked) dosrun::tracked->page_filled(cpu, vaddr, paddr, prot);
}

__attribute__((visibility("default"))) void tlb_protect_code_x86_64(void* uc, uint64_t ram_addr) {
    dosrun::library().protect_code(uc, ram_addr);
    if (dosrun::tracked) dosrun::tracked->code_translated(uc, ram_addr);
}
}
