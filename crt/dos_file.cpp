#include "crt/dos_file.h"

#include "port/dos_errors.h"
#include "port/port.h"

namespace crt {

uint16_t dos_error = 0;

namespace {

// Every file call is one INT 21h with AX, BX, CX and DS:DX set (ES is the
// data segment): one place that builds the registers, so that each call is
// a jump here with its values in registers.
__attribute__((noinline)) int16_t dos_call(uint16_t ax, uint16_t bx, uint16_t cx, const void* dx) {
    port::Registers r{};
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    const port::FarPtr far = port::to_far(dx);
    r.ds = far.segment;
    r.dx = far.offset;
    r.es = port::data_segment();
    port::int21(r);
    if ((r.flags & port::FLAG_CARRY) != 0) {
        dos_error = r.ax;
        return -1;
    }
    return static_cast<int16_t>(r.ax);
}

uint16_t function(uint8_t number) { return static_cast<uint16_t>(number << 8); }

}  // namespace

int16_t dos_create(const char* name, uint16_t attributes) {
    return dos_call(function(0x3C), 0, attributes, name);
}

int16_t dos_create_for_writing(const char* name, uint16_t attributes) {
    int16_t handle = dos_open(name, DOS_OPEN_WRITE);
    if (handle < 0) {
        if (dos_error != port::DOS_FILE_NOT_FOUND) return -1;
        const int16_t created = dos_create(name, attributes);
        if (created < 0) return -1;
        dos_close(static_cast<uint16_t>(created));
        return dos_open(name, DOS_OPEN_WRITE);
    }
    // A write of 0 bytes sets the file's length to the position, here 0.
    if (dos_write(static_cast<uint16_t>(handle), "", 0) < 0) {
        const uint16_t error = dos_error;
        dos_close(static_cast<uint16_t>(handle));
        dos_error = error;
        return -1;
    }
    return handle;
}

int16_t dos_open(const char* name, uint8_t mode) {
    return dos_call(static_cast<uint16_t>(function(0x3D) | mode), 0, 0, name);
}

int16_t dos_read(uint16_t handle, void* buffer, uint16_t count) {
    return dos_call(function(0x3F), handle, count, buffer);
}

int16_t dos_write(uint16_t handle, const void* buffer, uint16_t count) {
    return dos_call(function(0x40), handle, count, buffer);
}

int16_t dos_close(uint16_t handle) {
    return dos_call(function(0x3E), handle, 0, nullptr) < 0 ? -1 : 0;
}

}  // namespace crt
