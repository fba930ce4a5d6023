// Bounds a world.json must keep before it is parsed: a file far larger, or
// nested far deeper, than any world is refused (a larger one before it is
// read) instead of costing the parser time and memory in proportion.
#ifndef NW_WORLD_WORLD_LIMITS_H
#define NW_WORLD_WORLD_LIMITS_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace nwworld {

inline constexpr std::size_t kMaxWorldFileBytes = 16 * 1024 * 1024;
// A world's deepest value is a job's "in_service" object, 5 levels below the
// top-level object; this leaves room for more keys.
inline constexpr std::size_t kMaxWorldNesting = 16;

// Throws WorldError naming `file` when `size` bytes are more than
// kMaxWorldFileBytes: its size before it is read, or (`while_reading`) what
// was read of it so far, when it grew.
void refuse_oversized_world(const std::filesystem::path& file, uint64_t size, bool while_reading);
// Throws WorldError naming `file` when the arrays and objects of `text`, its
// bytes, nest deeper than kMaxWorldNesting.
void refuse_overnested_world(const std::filesystem::path& file, std::string_view text);

}  // namespace nwworld

#endif
