// COM1 as a polled 8250 UART on a stream socket: its registers as a program
// sees them, and the bytes both ways.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tools/dosrun/com1_uart.h"

namespace {

using dosrun::kCom1;

class Com1UartTest : public testing::Test {
protected:
    Com1UartTest() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        uart = std::make_unique<dosrun::Com1Uart>(fds[0]);
        host = fds[1];
    }
    ~Com1UartTest() override { ::close(host); }

    std::string sent() {
        char buffer[64];
        const ssize_t n = ::recv(host, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

    std::unique_ptr<dosrun::Com1Uart> uart;
    int host = -1;
};

TEST_F(Com1UartTest, RegistersKeepWhatIsWritten) {
    struct Case {
        uint16_t port;
        uint8_t value;
    };
    for (const Case c : {Case{kCom1 + 7, 0x5A}, Case{kCom1 + 7, 0xA5}, Case{kCom1 + 4, 0x03},
                         Case{kCom1 + 1, 0x00}, Case{kCom1 + 3, 0x03}}) {
        uart->out(c.port, c.value);
        EXPECT_EQ(uart->in(c.port), c.value) << std::hex << c.port;
    }
    // The divisor latch, behind bit 7 of the line control register.
    uart->out(kCom1 + 3, 0x80);
    uart->out(kCom1, 0x01);
    uart->out(kCom1 + 1, 0x00);
    EXPECT_EQ(uart->in(kCom1), 0x01);
    EXPECT_EQ(uart->in(kCom1 + 1), 0x00);
    uart->out(kCom1 + 3, 0x03);
    EXPECT_EQ(sent(), "");                 // nothing was transmitted
    EXPECT_EQ(uart->in(kCom1 + 2), 0x01);  // no interrupt pending
    EXPECT_EQ(uart->in(kCom1 + 6), 0xB0);  // carrier, DSR, CTS
    EXPECT_EQ(uart->in(0x2F8), 0xFF);      // no COM2
}

// Written bytes leave once the program waits for the line (a second status
// read), and until then the transmitter is not empty; bytes that come are
// there to read, bit 0 set while one waits.
TEST_F(Com1UartTest, BytesGoOutWhenTheProgramWaitsAndComeInToRead) {
    EXPECT_EQ(uart->in(kCom1 + 5), 0x60);
    uart->out(kCom1, 0xA5);
    uart->out(kCom1, 0x01);
    EXPECT_EQ(uart->in(kCom1 + 5), 0x20);
    EXPECT_EQ(uart->in(kCom1 + 5), 0x60);
    EXPECT_EQ(sent(), "\xA5\x01");

    ASSERT_EQ(::send(host, "\x81\x00", 2, 0), 2);
    EXPECT_EQ(uart->in(kCom1 + 5), 0x61);
    EXPECT_EQ(uart->in(kCom1), 0x81);
    EXPECT_EQ(uart->in(kCom1 + 5), 0x61);
    EXPECT_EQ(uart->in(kCom1), 0x00);
    EXPECT_EQ(uart->in(kCom1 + 5), 0x60);
}

}  // namespace
