// Bounds a world.json must keep before it is parsed: a file far larger, or
// nested far deeper, than any world is refused at once instead of costing the
// parser time and memory in proportion.
#ifndef NW_WORLD_WORLD_LIMITS_H
#define NW_WORLD_WORLD_LIMITS_H

#include <cstddef>
#include <filesystem>

namespace ws {

inline constexpr std::size_t kMaxWorldFileBytes = 16 * 1024 * 1024;
// A world's deepest value is a job's "in_service" object, 5 levels below the
// top-level object; this leaves room for more keys.
inline constexpr std::size_t kMaxWorldNesting = 16;

// Throws WorldError naming `file` when it is larger than kMaxWorldFileBytes or
// its arrays and objects nest deeper than kMaxWorldNesting. A file that cannot
// be opened or read is left for the loader to report.
void refuse_oversized_world(const std::filesystem::path& file);

}  // namespace ws

#endif
