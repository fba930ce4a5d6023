// Writing a file so that it is either the old one or the new one: replaced
// whole by a rename, and kept across a power cut where that is asked for.
#ifndef NW_WORLD_DURABLE_FILE_H
#define NW_WORLD_DURABLE_FILE_H

#include <filesystem>
#include <string>

namespace nwworld {

// Whether a replaced file must outlive a power cut (what outlives the
// stations), or only be seen whole by every process at once and survive the
// death of any of them (what dies with the stations).
enum class Durability { Synced, Written };

// A seam for tests of power cuts: told of every file write_atomically
// replaced, in order, with its text and whether it was synced. Whoever
// saves a world hands its own (World::replacements); only tests have one.
class ReplacementRecorder {
public:
    virtual ~ReplacementRecorder() = default;
    virtual void replaced(const std::filesystem::path& file, const std::string& text,
                          Durability durability) = 0;
};

// Writes `text` to `file` through a new file in the same directory and a
// rename; Synced also fsyncs the new file before the rename and the
// directory after it; `recorder`, if any, is then told. Throws WorldError
// and leaves `file` as it was when it cannot. Temporary files are named
// ".NAME.XXXXXX".
void write_atomically(const std::filesystem::path& file, const std::string& text,
                      Durability durability = Durability::Synced,
                      ReplacementRecorder* recorder = nullptr);

}  // namespace nwworld

#endif
