#include "crt/dos_file.h"

#include "port/dos_errors.h"
#include "port/port.h"

namespace crt {

uint16_t dos_error = 0;

namespace {

port::Registers dos_registers(uint8_t function) {
    port::Registers r{};
    r.ax = static_cast<uint16_t>(function << 8);
    r.ds = port::data_segment();
    r.es = port::data_segment();
    return r;
}

void point_dx_at(port::Registers& r, const void* p) {
    const port::FarPtr far = port::to_far(p);
    r.ds = far.segment;
    r.dx = far.offset;
}

int16_t dos_result(port::Registers& r) {
    port::int21(r);
    if ((r.flags & port::FLAG_CARRY) != 0) {
        dos_error = r.ax;
        return -1;
    }
    return static_cast<int16_t>(r.ax);
}

}  // namespace

int16_t dos_create(const char* name, uint16_t attributes) {
    port::Registers r = dos_registers(0x3C);
    r.cx = attributes;
    point_dx_at(r, name);
    return dos_result(r);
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
    port::Registers r = dos_registers(0x3D);
    r.ax = static_cast<uint16_t>(r.ax | mode);
    point_dx_at(r, name);
    return dos_result(r);
}

int16_t dos_read(uint16_t handle, void* buffer, uint16_t count) {
    port::Registers r = dos_registers(0x3F);
    r.bx = handle;
    r.cx = count;
    point_dx_at(r, buffer);
    return dos_result(r);
}

int16_t dos_write(uint16_t handle, const void* buffer, uint16_t count) {
    port::Registers r = dos_registers(0x40);
    r.bx = handle;
    r.cx = count;
    point_dx_at(r, buffer);
    return dos_result(r);
}

int16_t dos_close(uint16_t handle) {
    port::Registers r = dos_registers(0x3E);
    r.bx = handle;
    return dos_result(r) < 0 ? -1 : 0;
}

}  // namespace crt
