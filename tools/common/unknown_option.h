// The option a command line starts with when the program has no such option
// of its own: named at once, since the parser would only say that a
// subcommand is missing.
#ifndef NW_TOOLS_COMMON_UNKNOWN_OPTION_H
#define NW_TOOLS_COMMON_UNKNOWN_OPTION_H

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace tools {

inline std::optional<std::string> unknown_first_option(const CLI::App& app, int argc,
                                                       char** argv) {
    if (argc < 2 || argv[1][0] != '-' || argv[1][1] == '\0') return std::nullopt;
    std::string name = argv[1];
    if (name == "--") return std::nullopt;
    name = name.substr(0, name.find('='));
    if (app.get_option_no_throw(name) != nullptr) return std::nullopt;
    return name;
}

}  // namespace tools

#endif
