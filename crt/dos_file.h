// DOS file handles: create, open, read, write and close (INT 21h 3Ch to 40h).
// Each returns what DOS returns in AX, or -1 when DOS sets carry; the DOS
// error code of that failure is then in dos_error.
#ifndef NW_CRT_DOS_FILE_H
#define NW_CRT_DOS_FILE_H

#include <stddef.h>
#include <stdint.h>

namespace crt {

// The error code DOS gave for the last failed file call (2 file not found,
// 5 access denied, 6 invalid handle, ...).
extern uint16_t dos_error;

inline constexpr uint16_t DOS_ATTRIBUTE_NORMAL = 0x00;
inline constexpr uint8_t DOS_OPEN_READ = 0x00;
inline constexpr uint8_t DOS_OPEN_WRITE = 0x01;
inline constexpr uint8_t DOS_OPEN_READ_WRITE = 0x02;

// Creates `name`, or cuts an existing file of that name to length 0, and opens
// it for reading and writing (3Ch). Returns the handle.
int16_t dos_create(const char* name, uint16_t attributes);
// Opens `name` for writing only, empty: an existing file is cut to length 0
// (3Dh, then a write of 0 bytes), a missing one is created with `attributes`
// (3Ch) and opened anew for writing only. Returns the handle.
int16_t dos_create_for_writing(const char* name, uint16_t attributes);
// Opens an existing file (3Dh) with one of the DOS_OPEN_ modes.
int16_t dos_open(const char* name, uint8_t mode);
// Reads up to `count` bytes (3Fh); returns the bytes read, 0 at the end of the file.
int16_t dos_read(uint16_t handle, void* buffer, uint16_t count);
// Writes `count` bytes (40h); returns the bytes written, fewer on a full disk.
int16_t dos_write(uint16_t handle, const void* buffer, uint16_t count);
// Closes the handle (3Eh); returns 0.
int16_t dos_close(uint16_t handle);

}  // namespace crt

#endif
