// Fast guest memory writes in Debian's libunicorn 2.0: the library keeps no
// record of which RAM pages are free of translated code, so every writable
// TLB entry it fills takes the slow path on each store (a lookup of the
// page's translations, with an allocation and a free). CodePages keeps that
// record for one engine whose RAM is one block mapped at address 0: a page
// becomes code when the library translates code on it, and the library's
// TLB entries for every other page are made to write straight to memory.
// Stores to code pages still take the slow path, so code that writes to its
// own pages is still retranslated.
//
// The library calls the two functions that CodePages interposes through its
// own symbol table, which an executable that defines them overrides; they
// pass every call on and add the record only while a tracked engine runs on
// this thread. Other engines and other library versions are left as they are.
// The record leans on the library's internals: the names and arguments of
// tlb_set_page_with_attrs, tlb_protect_code (interposed), tlb_set_dirty
// (lets an entry's stores go straight to memory) and tlb_reset_dirty (puts
// them back on the slow path), its write bit in a page's protection, its
// 4 KiB pages, and RAM addresses equal to guest addresses for a block at 0.
// So an engine keeps the record only after self_test has shown on that
// engine that it holds.
#ifndef NW_TOOLS_DOSRUN_CODE_PAGES_H
#define NW_TOOLS_DOSRUN_CODE_PAGES_H

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dosrun {

class CodePages {
public:
    // `memory` is the host block that `uc` maps at address 0, `size` bytes.
    CodePages(uc_engine* uc, uint8_t* memory, std::size_t size);
    ~CodePages();
    CodePages(const CodePages&) = delete;
    CodePages& operator=(const CodePages&) = delete;

    // Whether this engine's writes are tracked: the library is 2.0 and has
    // the functions used, and no other engine is tracked on this thread.
    bool tracking() const { return tracking_; }
    // Why not, when not.
    const std::string& why_not_tracking() const { return why_not_tracking_; }

    // Marks the span of one uc_emu_start: TLB entries filled while it runs
    // belong to this engine.
    class Running {
    public:
        explicit Running(CodePages& pages);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        CodePages& pages_;
    };

    // Which stub self_test runs: one that changes its own code, or, to show
    // that a failed test is noticed, one whose change misses its mark.
    enum class Stub { ChangesItself, MissesTheChange };

    // Runs a small program at linear `scratch` (two pages that nothing else
    // uses; their bytes are put back and their translations dropped after):
    // it changes an instruction it has already run and runs it again, and
    // stores to the page after. The record holds when the changed
    // instruction ran, the store reached memory and the library called both
    // interposed functions for this engine. Returns why it does not hold;
    // empty when it does; why_not_tracking() without tracking().
    std::string self_test(uint64_t scratch, Stub stub = Stub::ChangesItself);

    // Called from the interposed library functions.
    void page_filled(void* cpu, uint64_t vaddr, uint64_t paddr, int prot);
    void code_translated(void* uc, uint64_t ram_addr);

private:
    uc_engine* uc_;
    uint8_t* memory_;
    std::size_t size_;
    bool tracking_ = false;
    std::string why_not_tracking_;
    bool running_ = false;
    void* cpu_ = nullptr;        // the engine's CPU, as the library's TLB calls name it
    std::vector<bool> code_;     // by page number: code was translated there
    uint64_t pages_filled_ = 0;  // calls of the interposed functions for this engine
    uint64_t code_translated_ = 0;
};

}  // namespace dosrun

#endif
