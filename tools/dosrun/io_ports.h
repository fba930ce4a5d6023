// The processor's I/O ports as a device answers them: IN and OUT of a byte.
// A word or doubleword access is that many byte accesses at consecutive
// ports, lowest first.
#ifndef NW_TOOLS_DOSRUN_IO_PORTS_H
#define NW_TOOLS_DOSRUN_IO_PORTS_H

#include <cstdint>

namespace dosrun {

class IoPorts {
public:
    virtual ~IoPorts() = default;
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
};

}  // namespace dosrun

#endif
