// Writing a file so that it is either the old one or the new one, and stays.
#ifndef NW_WORLD_DURABLE_FILE_H
#define NW_WORLD_DURABLE_FILE_H

#include <filesystem>
#include <string>

namespace ws {

// Writes `text` to `file` through a new file in the same directory (fsync,
// rename, fsync the directory); throws WorldError and leaves `file` as it
// was when it cannot. Temporary files are named ".NAME.XXXXXX".
void write_atomically(const std::filesystem::path& file, const std::string& text);

}  // namespace ws

#endif
