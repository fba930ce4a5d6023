/*
 * Runs tshark through the shell and collects what it prints.
 */
#include "tests/support/tshark.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

namespace nwtest {

// The shell's exit status is zero only when it finds the command on the path.
bool tshark_available() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

std::string tshark(const std::filesystem::path& trace, const std::string& arguments) {
    // An empty configuration directory of our own keeps the user's
    // preferences out of the decoding.
    static const std::filesystem::path config = [] {
        std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("nwtest-wireshark-" + std::to_string(::getpid()));
        // The error code overload keeps a failure to create the directory from throwing.
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        return dir;
    }();
    const std::string command = "WIRESHARK_CONFIG_DIR='" + config.string() + "' tshark -n -r '" +
                                trace.string() + "' " + arguments + " 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    // Error output and exit status are dropped, so a tshark that fails shows up as empty or short
    // text.
    return out;
}

}  // namespace nwtest
