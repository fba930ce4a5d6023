#include "tools/dosrun/com1_uart.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace dosrun {

namespace {

constexpr uint8_t kDataReady = 0x01;
constexpr uint8_t kHoldingEmpty = 0x20;  // takes the next byte
constexpr uint8_t kShiftEmpty = 0x40;    // has sent every byte
constexpr uint8_t kNoInterrupt = 0x01;   // interrupt identification
constexpr uint8_t kLineUp = 0xB0;        // modem status: carrier, DSR, CTS
constexpr std::size_t kSendAtOnce = 4096;

}  // namespace

int connect_loopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("COM1: socket: ") + std::strerror(errno));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        const int err = errno;
        ::close(fd);
        throw std::runtime_error("COM1: cannot connect to 127.0.0.1:" + std::to_string(port) +
                                 ": " + std::strerror(err));
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

Com1Uart::Com1Uart(int fd) : fd_(fd) {}

Com1Uart::~Com1Uart() { hang_up(); }

void Com1Uart::hang_up() {
    if (fd_ < 0) return;
    flush();
    ::close(fd_);
    fd_ = -1;
}

void Com1Uart::flush() {
    std::size_t done = 0;
    while (fd_ >= 0 && done < tx_.size()) {
        const ssize_t n = ::send(fd_, tx_.data() + done, tx_.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the line is down: what was sent is lost, as on a cut cable
        done += static_cast<std::size_t>(n);
    }
    tx_.clear();
}

void Com1Uart::receive(int wait_ms) {
    if (fd_ < 0) return;
    if (rx_at_ == rx_.size()) {
        rx_.clear();
        rx_at_ = 0;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0 || (p.revents & POLLIN) == 0) return;
    uint8_t buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) rx_.insert(rx_.end(), buffer, buffer + n);
}

// A program that reads the line status twice without writing between waits
// for the line: what it wrote goes out then (until then the shift register
// is not empty, bit 6 clear), and the read waits a little for what comes,
// so that polling does not spin the host.
uint8_t Com1Uart::line_status() {
    if (polled_) flush();
    if (rx_at_ == rx_.size()) receive(polled_ ? 1 : 0);
    polled_ = true;
    return static_cast<uint8_t>(kHoldingEmpty | (tx_.empty() ? kShiftEmpty : 0) |
                                (rx_at_ < rx_.size() ? kDataReady : 0));
}

uint8_t Com1Uart::take_byte() {
    if (rx_at_ == rx_.size()) receive(0);
    return rx_at_ < rx_.size() ? rx_[rx_at_++] : 0;
}

uint8_t Com1Uart::in(uint16_t port) {
    if (port < kCom1 || port > kCom1 + 7) return 0xFF;
    if (port != kCom1 + 5) polled_ = false;
    switch (port - kCom1) {
        case 0: return dlab() ? divisor_low_ : take_byte();
        case 1: return dlab() ? divisor_high_ : ier_;
        case 2: return kNoInterrupt;
        case 3: return lcr_;
        case 4: return mcr_;
        case 5: return line_status();
        case 6: return kLineUp;
        default: return scratch_;
    }
}

void Com1Uart::out(uint16_t port, uint8_t value) {
    if (port < kCom1 || port > kCom1 + 7) return;
    polled_ = false;
    switch (port - kCom1) {
        case 0:
            if (dlab()) {
                divisor_low_ = value;
                return;
            }
            if (on_transmit) on_transmit(value);
            tx_.push_back(value);
            if (tx_.size() >= kSendAtOnce) flush();
            return;
        case 1: (dlab() ? divisor_high_ : ier_) = value; return;
        case 3: lcr_ = value; return;
        case 4: mcr_ = value; return;
        case 7: scratch_ = value; return;
        default: return;  // FIFO control, line and modem status: nothing kept
    }
}

}  // namespace dosrun
