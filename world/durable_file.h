// Writing a file so that it is either the old one or the new one: replaced
// whole by a rename, or swapped with a spare, and kept across a power cut
// where that is asked for.
#ifndef NW_WORLD_DURABLE_FILE_H
#define NW_WORLD_DURABLE_FILE_H

#include <filesystem>
#include <string>

namespace ws {

// Whether a replaced file must outlive a power cut (what outlives the
// stations), or only be seen whole by every process at once and survive the
// death of any of them (what dies with the stations).
enum class Durability { Synced, Written };

// Writes `text` to `file` through a new file in the same directory and a
// rename; Synced also fsyncs the new file before the rename and the
// directory after it. Throws WorldError and leaves `file` as it was when it
// cannot. Temporary files are named ".NAME.XXXXXX".
void write_atomically(const std::filesystem::path& file, const std::string& text,
                      Durability durability = Durability::Synced);

// Writes `text` to `file` by way of its spare, ".NAME.spare" beside it: the
// spare is overwritten in place (Synced: and synced), then the two names
// swap their files in one rename (Synced: and the directory is synced), so
// that the old file becomes the spare. Every process sees the old text or
// the new one whole, a process killed at any point leaves one of them, and
// no file is made or freed once both exist. Throws WorldError and leaves
// `file` as it was when it cannot.
void replace_through_spare(const std::filesystem::path& file, const std::string& text,
                           Durability durability);
// The spare of `file` that replace_through_spare uses.
std::filesystem::path spare_of(const std::filesystem::path& file);

// Makes what was written to the open file `fd`, a regular file that `name`
// names, outlive a power cut: its bytes, then its name in its folder (which
// a create may have just made). Returns 0, or the errno value of the sync
// that failed. Any other kind of file has nothing to keep.
int keep_written_file(int fd, const std::filesystem::path& name);

// A seam for tests of power cuts: while installed, it is told of every file
// write_atomically or replace_through_spare replaced, in order, with its
// text and whether it was synced, and of every file keep_written_file kept.
// Process-wide; only tests install one.
class ReplacementRecorder {
public:
    virtual ~ReplacementRecorder() = default;
    virtual void replaced(const std::filesystem::path& file, const std::string& text,
                          Durability durability) = 0;
    virtual void kept(const std::filesystem::path& file) { (void)file; }
};
void install_replacement_recorder(ReplacementRecorder* recorder);

}  // namespace ws

#endif
