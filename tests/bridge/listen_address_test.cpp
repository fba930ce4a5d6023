#include <gtest/gtest.h>

#include "tools/nwbridge/listen_address.h"

namespace {

TEST(ListenAddress, OnlyLoopbackWithAPortIsTaken) {
    struct Case {
        const char* text;
        // Empty means the text is refused, which differs from port 0, a valid answer.
        std::optional<uint16_t> port;
    };
    const Case cases[] = {
        {"127.0.0.1:0", 0},      {"127.0.0.1:5000", 5000}, {"127.0.0.1:65535", 65535},
        {"127.0.0.1:65536", {}}, {"127.0.0.1:", {}},       {"127.0.0.1:12a", {}},
        {"0.0.0.0:5000", {}},    {"localhost:5000", {}},   {"192.168.1.2:5000", {}},
        {"127.0.0.1:-1", {}},    {"127.0.0.10:5000", {}},  {"5000", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(bridge::parse_listen_address(c.text), c.port) << c.text;
}

}  // namespace
