#include "tools/dosrun/library_abort.h"

#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace dosrun {

namespace {

// Set while the library runs on this thread, outside the caller's hooks.
thread_local sigjmp_buf* landing = nullptr;
thread_local bool in_library = false;

struct sigaction previous_action;

// What the library writes to stderr while it runs: held here, so that the
// message of an abort does not reach the user beside the caller's own. The
// stream counts what it holds, so that handing it on (at every interrupt
// the program makes) costs nothing while it holds nothing.
char held_text[1024];
std::size_t held_length = 0;
FILE* held = nullptr;
FILE* real_stderr = nullptr;

// What does not fit is dropped.
ssize_t hold_text(void*, const char* text, std::size_t size) {
    const std::size_t n = std::min(size, sizeof held_text - held_length);
    std::memcpy(held_text + held_length, text, n);
    held_length += n;
    return static_cast<ssize_t>(size);
}

void on_abort(int, siginfo_t* info, void*) {
    // abort() raises the signal on its own thread; a signal sent by another
    // process is not the library's.
    if (in_library && landing && info->si_code == SI_TKILL && info->si_pid == getpid())
        siglongjmp(*landing, 1);
    sigaction(SIGABRT, &previous_action, nullptr);
    raise(SIGABRT);  // delivered as before once this handler returns
}

void hold_stderr() {
    if (!held) {
        held = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, hold_text, nullptr, nullptr});
        if (!held) return;
        setvbuf(held, nullptr, _IONBF, 0);
    }
    real_stderr = stderr;
    stderr = held;
}

void release_stderr(bool pass_on) {
    if (!real_stderr) return;
    stderr = real_stderr;
    real_stderr = nullptr;
    if (held_length == 0) return;
    if (pass_on) std::fwrite(held_text, 1, held_length, stderr);
    held_length = 0;
}

}  // namespace

uc_err start_catching_abort(uc_engine* uc, uint64_t begin, uint64_t until, uint64_t count,
                            bool& aborted) {
    aborted = false;
    struct sigaction action {};
    action.sa_sigaction = on_abort;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, &previous_action);
    hold_stderr();
    sigjmp_buf here;
    uc_err err;
    if (sigsetjmp(here, 1) == 0) {
        landing = &here;
        in_library = true;
        err = uc_emu_start(uc, begin, until, 0, count);
    } else {
        aborted = true;
        err = UC_ERR_EXCEPTION;
    }
    in_library = false;
    landing = nullptr;
    release_stderr(!aborted);
    sigaction(SIGABRT, &previous_action, nullptr);
    return err;
}

OwnCode::OwnCode() : was_in_library_(in_library) {
    if (!was_in_library_) return;
    in_library = false;
    release_stderr(true);
}

OwnCode::~OwnCode() {
    if (!was_in_library_) return;
    hold_stderr();
    in_library = true;
}

}  // namespace dosrun
