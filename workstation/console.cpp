/*
 * Switches the terminal to raw mode for a single key and puts the saved settings back before
 * returning, so each call stands alone.
 */
#include "workstation/console.h"

#include <poll.h>
#include <cerrno>
#include <termios.h>
#include <unistd.h>

namespace ws::console {

namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr int kSequenceGapMs = 30;  // bytes of one key's sequence arrive closer than this

std::optional<uint8_t> read_byte() {
    uint8_t b = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &b, 1);
        if (n == 1) return b;
        if (n < 0 && errno == EINTR) continue;
        return std::nullopt;
    }
}

void discard_pending_input() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    uint8_t scratch[64];
    while (::poll(&p, 1, kSequenceGapMs) > 0 && (p.revents & POLLIN)) {
        if (::read(STDIN_FILENO, scratch, sizeof scratch) <= 0) break;
    }
}

}  // namespace

std::optional<uint8_t> read_key() {
    if (!::isatty(STDIN_FILENO)) return read_byte();
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return read_byte();
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With ICRNL on, Enter would arrive as 0x0A instead of 0x0D; with IXON on, Ctrl-S and Ctrl-Q
    // would not arrive as keys.
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    std::optional<uint8_t> key = read_byte();
    // Done while still raw: an arrow key sends 1B 5B 41, and 5B 41 left unread would pass for two
    // more keys. A lone Escape waits out the 30 ms gap.
    if (key == kEscape) discard_pending_input();
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return key;
}

void clear_screen() {
    if (!::isatty(STDOUT_FILENO)) return;
    static constexpr char kClear[] = "\x1b[H\x1b[2J";
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, kClear, sizeof kClear - 1);
}

}  // namespace ws::console
