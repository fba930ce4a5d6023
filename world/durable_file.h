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

// A seam for tests of power cuts: told of every file write_atomically or
// replace_through_spare replaced, in order, with its text and whether it was
// synced, and of every file keep_written_file kept. Whoever saves a world
// hands its own (World::replacements); only tests have one.
class ReplacementRecorder {
public:
    virtual ~ReplacementRecorder() = default;
    virtual void replaced(const std::filesystem::path& file, const std::string& text,
                          Durability durability) = 0;
    // `with_name`: its folder was synced too.
    virtual void kept(const std::filesystem::path& file, bool with_name) {
        (void)file;
        (void)with_name;
    }
};

// Writes `text` to `file` through a new file in the same directory and a
// rename; Synced also fsyncs the new file before the rename and the
// directory after it; `recorder`, if any, is then told. Throws WorldError
// and leaves `file` as it was when it cannot. Temporary files are named
// ".NAME.XXXXXX".
void write_atomically(const std::filesystem::path& file, const std::string& text,
                      Durability durability = Durability::Synced,
                      ReplacementRecorder* recorder = nullptr);

// Writes `text` to `file` by way of its spare, ".NAME.spare" beside it: the
// spare is overwritten in place (Synced: and synced), then the two names
// swap their files in one rename (Synced: and the directory is synced), so
// that the old file becomes the spare; `recorder`, if any, is then told.
// Every process sees the old text or the new one whole, a process killed at
// any point leaves one of them, and no file is made or freed once both
// exist. Throws WorldError and leaves `file` as it was when it cannot.
void replace_through_spare(const std::filesystem::path& file, const std::string& text,
                           Durability durability, ReplacementRecorder* recorder = nullptr);
// The spare of `file` that replace_through_spare uses.
std::filesystem::path spare_of(const std::filesystem::path& file);
// Makes the spare of `file` when it has none, holding `text` so that its
// blocks are there to be written over: the next replacement then makes no
// file. Unsynced, since a spare lost to a power cut is made again. Throws
// WorldError when it cannot be made.
void make_spare(const std::filesystem::path& file, const std::string& text);

// Makes what was written to the open file `fd`, a regular file that `name`
// names, outlive a power cut: its bytes and size, then, when `with_name`
// (a create may have just made it), its name in its folder; `recorder`, if
// any, is then told. Returns 0, or the errno value of the sync that failed.
// Any other kind of file has nothing to keep.
int keep_written_file(int fd, const std::filesystem::path& name, bool with_name,
                      ReplacementRecorder* recorder = nullptr);

}  // namespace nwworld

#endif
