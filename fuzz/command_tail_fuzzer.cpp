// The DOS command-tail splitter on every tail DOS could leave: 128 bytes, the
// length byte included, into a buffer and an argument list of fuzzer-chosen
// sizes. Checked: the result fits both, every word is a run of non-blank
// bytes of the tail, NUL-terminated inside the buffer, and argv ends in null.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "crt/command_tail.h"

namespace {

constexpr std::size_t kTailSize = 128;  // offsets 80h to FFh of the program segment prefix

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const auto buffer_size = in.ConsumeIntegralInRange<uint16_t>(0, 300);
    const auto argv_capacity = in.ConsumeIntegralInRange<uint16_t>(0, 70);
    std::vector<uint8_t> bytes = in.ConsumeRemainingBytes<uint8_t>();
    bytes.resize(kTailSize);
    // Nothing typed on a command line is a NUL byte.
    std::replace(bytes.begin(), bytes.end(), uint8_t{0}, uint8_t{'x'});
    // Exactly sized heap blocks, so that the sanitizer sees any step outside.
    auto tail = std::make_unique<uint8_t[]>(kTailSize);
    std::memcpy(tail.get(), bytes.data(), kTailSize);
    auto buffer = std::make_unique<char[]>(buffer_size);
    auto argv = std::make_unique<char*[]>(argv_capacity);
    static const char kProgram[] = "KESTOR";

    const int16_t argc = crt::split_command_tail(tail.get(), kProgram, buffer.get(), buffer_size,
                                                 argv.get(), argv_capacity);
    if (argv_capacity == 0) {
        if (argc != 0) finding("arguments counted with no room for them");
        return 0;
    }
    if (argc < 0 || argc >= argv_capacity) finding("argc does not fit argv");
    if (argv[argc] != nullptr) finding("argv does not end in null");
    if (argc > 0 && argv_capacity > 1 && argv[0] != kProgram) finding("argv[0] is not the program");
    for (int16_t i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (word < buffer.get() || word >= buffer.get() + buffer_size)
            finding("a word outside the buffer");
        const std::size_t room = static_cast<std::size_t>(buffer.get() + buffer_size - word);
        const std::size_t length = strnlen(word, room);
        if (length == room) finding("a word without its NUL inside the buffer");
        if (length == 0) finding("an empty word");
        for (std::size_t k = 0; k < length; ++k)
            if (word[k] == ' ' || word[k] == '\t' || word[k] == '\r')
                finding("a blank inside a word");
        const auto* w = reinterpret_cast<const uint8_t*>(word);
        if (std::search(tail.get() + 1, tail.get() + kTailSize, w, w + length) ==
            tail.get() + kTailSize)
            finding("a word that is not in the tail");
    }
    return 0;
}
