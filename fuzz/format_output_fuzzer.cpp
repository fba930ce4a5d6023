// Formatted console output on fuzzer-chosen formats and arguments: texts and
// numbers of any value, fewer or more arguments than conversions. The console
// is a machine that keeps what DOS function 40h writes to handle 1. Checked:
// no step outside the format or an argument's text, and a format without a
// percent sign comes out as it is.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crt/format_output.h"
#include "host_port/machine.h"
#include "workstation/machine.h"

namespace {

class CapturedConsole : public ws::Machine {
public:
    CapturedConsole() { port::host::install(this); }
    ~CapturedConsole() override { port::host::install(nullptr); }
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;

    void int21(port::Registers& r) override {
        r.flags = static_cast<uint16_t>(r.flags & ~port::FLAG_CARRY);
        if ((r.ax >> 8) != 0x40 || r.bx != 1) return;
        const auto* at = static_cast<const char*>(port::to_native(port::FarPtr{r.dx, r.ds}));
        text.append(at, r.cx);
        r.ax = r.cx;
    }
    void int2f(port::Registers&) override {}
    void int10(port::Registers&) override {}
    void int16(port::Registers&) override {}
    void far_call(port::FarPtr, port::Registers&, uint16_t, uint16_t, uint16_t) override {}

    std::string text;
};

// A NUL-terminated copy in a heap block of exactly its size.
std::unique_ptr<char[]> c_string(const std::string& s) {
    auto out = std::make_unique<char[]>(s.size() + 1);
    std::memcpy(out.get(), s.c_str(), s.size() + 1);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const auto count = in.ConsumeIntegralInRange<uint16_t>(0, 6);
    std::vector<std::unique_ptr<char[]>> texts;
    std::vector<crt::FormatArgument> arguments;
    for (uint16_t i = 0; i < count; ++i) {
        if (in.ConsumeBool()) {
            texts.push_back(c_string(in.ConsumeRandomLengthString(300).c_str()));
            arguments.push_back(crt::format_argument(static_cast<const char*>(texts.back().get())));
        } else if (in.ConsumeBool()) {
            arguments.push_back(crt::FormatArgument{nullptr, in.ConsumeIntegral<uint32_t>()});
        } else {
            arguments.push_back(crt::FormatArgument{nullptr, 0});  // a null text
        }
    }
    const std::string format_text = in.ConsumeRemainingBytesAsString().c_str();
    const auto format = c_string(format_text);
    CapturedConsole console;
    crt::print_formatted(format.get(), arguments.data(), count);
    if (format_text.find('%') == std::string::npos && console.text != format_text) {
        std::fprintf(stderr, "plain text came out changed\n");
        std::abort();
    }
    return 0;
}
