// tshark as an independent decoder of the traces the tests write.
#ifndef NW_TESTS_SUPPORT_TSHARK_H
#define NW_TESTS_SUPPORT_TSHARK_H

#include <filesystem>
#include <string>

namespace nwtest {

bool tshark_available();

// tshark's standard output for `trace` with `arguments` (shell-quoted by the
// caller), read with default preferences whatever the user has configured.
std::string tshark(const std::filesystem::path& trace, const std::string& arguments);

}  // namespace nwtest

#endif
