/*
 * Guards the JSON parser with two checks that throw WorldError: one compares a byte count with a
 * fixed limit, the other scans the raw text once, counting open brackets without building any
 * values.
 */
#include "world/world_limits.h"

#include <string>

#include "world/world.h"

namespace nwworld {

namespace {

// Tracks the nesting of arrays and objects across chunks of JSON text,
// skipping what lies inside strings.
class NestingScan {
public:
    // False once the text has gone deeper than `limit`.
    bool feed(const char* text, std::size_t size, std::size_t limit) {
        for (std::size_t i = 0; i < size; ++i) {
            const char c = text[i];
            if (in_string_) {
                // The character after a backslash is consumed unseen, so in "a\"[" the escaped
                // quote does not end the string and the bracket is not counted.
                if (escaped_)
                    escaped_ = false;
                else if (c == '\\')
                    escaped_ = true;
                else if (c == '"')
                    in_string_ = false;
            } else if (c == '"') {
                in_string_ = true;
            } else if (c == '[' || c == '{') {
                // With a limit of 16, the sixteenth open bracket passes and the seventeenth stops
                // the scan.
                if (++depth_ > limit) return false;
            } else if ((c == ']' || c == '}') && depth_ > 0) {
                // A stray closer at depth 0 is ignored, since the unsigned count would wrap;
                // mismatched brackets are left for the parser to refuse.
                --depth_;
            }
        }
        return true;
    }

private:
    std::size_t depth_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
};

}  // namespace

void refuse_oversized_world(const std::filesystem::path& file, uint64_t size, bool while_reading) {
    if (size <= kMaxWorldFileBytes) return;
    const std::string limit = "larger than a world can be (" + std::to_string(kMaxWorldFileBytes) +
                              " bytes); not read";
    // While reading, `size` is only what has arrived so far, so the message leaves it out.
    throw WorldError(file.string() + ": " +
                     (while_reading ? limit : std::to_string(size) + " bytes, " + limit));
}

void refuse_overnested_world(const std::filesystem::path& file, std::string_view text) {
    NestingScan scan;
    if (scan.feed(text.data(), text.size(), kMaxWorldNesting)) return;
    throw WorldError(file.string() + ": arrays and objects nested deeper than " +
                     std::to_string(kMaxWorldNesting) +
                     " levels, deeper than a world can be; not read");
}

}  // namespace nwworld
