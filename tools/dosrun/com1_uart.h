// COM1 at 3F8h: an 8250 UART as a program polls it, whose line is a TCP
// connection (the serial link of nwbridge serve, which listens). What the
// program writes to the transmitter goes out on the connection, and what
// comes in is there to read: the line status register (3FDh) sets bit 0
// while a byte waits, bit 5 (the holding register empty) always, and bit 6
// (the transmitter empty) once what was written has gone out. The
// divisor latch, line and modem control, interrupt enable and scratch
// registers keep what is written; no interrupt is raised. Every other port
// reads FFh, as nothing is there, and takes writes without effect.
#ifndef NW_TOOLS_DOSRUN_COM1_UART_H
#define NW_TOOLS_DOSRUN_COM1_UART_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/dosrun/io_ports.h"

namespace dosrun {

inline constexpr uint16_t kCom1 = 0x3F8;

class Com1Uart final : public IoPorts {
public:
    // Takes `fd`, a connected stream socket, and closes it at the end.
    explicit Com1Uart(int fd);
    ~Com1Uart() override;
    Com1Uart(const Com1Uart&) = delete;
    Com1Uart& operator=(const Com1Uart&) = delete;

    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;

    // Sends what the program wrote and has not gone out yet.
    void flush();
    // Closes the connection (flushed first): the other end sees the line end.
    void hang_up();

    // Seen as each byte is written to the transmitter. For tests.
    std::function<void(uint8_t byte)> on_transmit;

private:
    bool dlab() const { return (lcr_ & 0x80) != 0; }
    uint8_t line_status();
    uint8_t take_byte();
    // Reads what has come; waits up to `wait_ms` for it when nothing has.
    void receive(int wait_ms);

    int fd_;
    std::vector<uint8_t> tx_;
    std::vector<uint8_t> rx_;
    std::size_t rx_at_ = 0;
    bool polled_ = false;  // the last access was a read of the line status
    uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scratch_ = 0;
    uint8_t divisor_low_ = 0, divisor_high_ = 0;
};

// A stream socket connected to 127.0.0.1:port; throws std::runtime_error
// saying why when it cannot be.
int connect_loopback(uint16_t port);

}  // namespace dosrun

#endif
