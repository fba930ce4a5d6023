// NWLINK keeps its data in the pages of its code, so the emulator tracks
// writes to code there with a bitmap per page, which libunicorn does not
// free when the engine closes: the leak checker of the sanitizer build is
// told that this leak is the library's own.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:tb_invalidate_phys_page_fast\n";
}
