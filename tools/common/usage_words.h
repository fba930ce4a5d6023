// A host tool's command-line complaints in its own words: the command-line
// library's messages ("A subcommand is required", "Could not convert: ...")
// said as the tool says everything else, and whole numbers checked against
// their range with the range named.
#ifndef NW_TOOLS_COMMON_USAGE_WORDS_H
#define NW_TOOLS_COMMON_USAGE_WORDS_H

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace tools {

// Checks an option's text as a whole number from `low` to `high`:
// "'70000' is not a job type from 0 to 65535". `what` is "a job type". The
// validator has no name, so that --help shows only the option's type.
inline CLI::Validator whole_number(const std::string& what, uint64_t low, uint64_t high) {
    return CLI::Validator(
        [what, low, high](const std::string& text) {
            uint64_t n = 0;
            bool fits = !text.empty() && text.size() <= 20;
            for (const char c : text) {
                if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
                    fits = false;
                    break;
                }
                n = n * 10 + static_cast<uint64_t>(c - '0');
            }
            if (fits && n >= low && n <= high) return std::string();
            return "'" + text + "' is not " + what + " from " + std::to_string(low) + " to " +
                   std::to_string(high);
        },
        "");
}

namespace detail {
inline bool starts_with(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}
}  // namespace detail

// The complaint of a parse error that is not a call for help or the
// version, in the tool's words; the library's own text for what it has no
// words for. `app` names the subcommands.
inline std::string usage_complaint(const CLI::App& app, const CLI::ParseError& e) {
    const std::string text = e.what();
    if (text == "A subcommand is required") {
        std::string names;
        for (const CLI::App* c : app.get_subcommands({}))
            names += (names.empty() ? "" : ", ") + c->get_name();
        return "no command given: one of " + names;
    }
    const std::string one_extra = "The following argument was not expected: ";
    const std::string extras = "The following arguments were not expected: ";
    if (detail::starts_with(text, one_extra))
        return "unexpected argument " + text.substr(one_extra.size());
    if (detail::starts_with(text, extras)) return "unexpected arguments " + text.substr(extras.size());
    const std::string required = " is required";
    if (dynamic_cast<const CLI::RequiredError*>(&e) && text.size() > required.size() &&
        text.compare(text.size() - required.size(), required.size(), required) == 0)
        return "no " + text.substr(0, text.size() - required.size()) + " given";
    // "--type: 1 required UINT missing": an option at the end without its value.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && text.find(" required ") != std::string::npos &&
        text.find(": ") != std::string::npos)
        return text.substr(0, text.find(": ")) + " needs a value";
    // "Could not convert: --type = x", for an option without a range check.
    const std::string convert = "Could not convert: ";
    if (detail::starts_with(text, convert) && text.find(" = ") != std::string::npos) {
        const std::string rest = text.substr(convert.size());
        const std::size_t at = rest.find(" = ");
        return rest.substr(0, at) + ": '" + rest.substr(at + 3) + "' is not a value it takes";
    }
    return text;
}

}  // namespace tools

#endif
