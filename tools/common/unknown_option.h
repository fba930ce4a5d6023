// The first option of a command line that the program, or the subcommand it
// names, has no such option: named at once, since the parser would only say
// that a subcommand or an argument is missing.
#ifndef NW_TOOLS_COMMON_UNKNOWN_OPTION_H
#define NW_TOOLS_COMMON_UNKNOWN_OPTION_H

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace tools {

inline std::optional<std::string> unknown_option(const CLI::App& app, int argc, char** argv) {
    const CLI::App* in = &app;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") return std::nullopt;  // the rest are arguments
        if (arg.size() < 2 || arg[0] != '-') {  // an argument, or "-" for standard input
            if (in == &app)
                for (const CLI::App* c : app.get_subcommands({}))
                    if (c->get_name() == arg) in = c;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const CLI::Option* option = in->get_option_no_throw(name);
        if (option == nullptr) return name;
        // The option's value follows it, and may start with '-'.
        if (equals == std::string::npos && option->get_expected_min() > 0) ++i;
    }
    return std::nullopt;
}

}  // namespace tools

#endif
