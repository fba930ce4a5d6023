// The bridge's token, read from a file only its owner may read.
#ifndef NW_TOOLS_NWBRIDGE_TOKEN_FILE_H
#define NW_TOOLS_NWBRIDGE_TOKEN_FILE_H

#include <cstddef>
#include <string>

namespace bridge {

// At most this many bytes of a token file are read; a larger file is refused.
inline constexpr std::size_t kMaxTokenFileBytes = 256;

// The token on the first line of `file`: 16 to 64 letters and digits. The
// file must be a regular file (a FIFO or a device is refused without
// waiting on it) of at most kMaxTokenFileBytes bytes that neither its group
// nor others may read. Empty with `error` set otherwise; the token itself
// never appears in a message.
std::string read_token_file(const std::string& file, std::string& error);

}  // namespace bridge

#endif
