/*
 * Gives each number in kStubbedInterrupts a short stub, points its vector there, and later tells
 * whether a vector or an INT still leads to that stub. A number's place in the list fixes its
 * stub's address, so writing, comparing and recognizing stubs all rest on stub_offset. The checks
 * on the vector table mean something only once install_vector_stubs has filled it.
 */
#include "tools/dosrun/interrupt_vectors.h"

#include <algorithm>
#include <iterator>

#include "tools/dosrun/dos_layout.h"

namespace dosrun {

namespace {

const uint8_t* stubbed_at(uint8_t number) {
    return std::find(std::begin(kStubbedInterrupts), std::end(kStubbedInterrupts), number);
}

bool stubbed(uint8_t number) { return stubbed_at(number) != std::end(kStubbedInterrupts); }

// Only for a listed number: 21h has index 3, so its stub starts at E000h + 24 = E018h. An unlisted
// number would give the slot past the last stub, hence the stubbed() test before each call.
uint16_t stub_offset(uint8_t number) {
    return static_cast<uint16_t>(kStubsOffset +
                                 8 * (stubbed_at(number) - std::begin(kStubbedInterrupts)));
}

uint8_t* linear(ws::ConventionalMemory& memory, uint16_t segment, uint16_t offset) {
    return memory.linear() + std::size_t{segment} * 16 + offset;
}

}  // namespace

port::FarPtr default_vector(uint8_t number) {
    if (stubbed(number)) return port::FarPtr{stub_offset(number), kStubSegment};
    return port::FarPtr{kIretOffset, kIretSegment};
}

void install_vector_stubs(ws::ConventionalMemory& memory) {
    for (const uint8_t number : kStubbedInterrupts) {
        const uint8_t stub[] = {0xCD, number, 0xCA, 0x02, 0x00};  // INT n; RETF 2
        std::copy(std::begin(stub), std::end(stub),
                  linear(memory, kStubSegment, stub_offset(number)));
        uint8_t* vector = linear(memory, 0, static_cast<uint16_t>(number * 4));
        const port::FarPtr to = default_vector(number);
        vector[0] = static_cast<uint8_t>(to.offset);
        vector[1] = static_cast<uint8_t>(to.offset >> 8);
        vector[2] = static_cast<uint8_t>(to.segment);
        vector[3] = static_cast<uint8_t>(to.segment >> 8);
    }
}

port::FarPtr vector_at(ws::ConventionalMemory& memory, uint8_t number) {
    const uint8_t* v = linear(memory, 0, static_cast<uint16_t>(number * 4));
    return port::FarPtr{static_cast<uint16_t>(v[0] | v[1] << 8),
                        static_cast<uint16_t>(v[2] | v[3] << 8)};
}

bool is_default_vector(ws::ConventionalMemory& memory, uint8_t number) {
    const port::FarPtr vector = vector_at(memory, number);
    const port::FarPtr home = default_vector(number);
    // Compared as a pair: another segment and offset for the same linear address counts as
    // changed.
    return vector.offset == home.offset && vector.segment == home.segment;
}

bool is_stub_trap(uint8_t number, uint16_t cs, uint16_t next) {
    // INT n is two bytes long, so the stub for 21h traps with next = E01Ah.
    return stubbed(number) && cs == kStubSegment &&
           static_cast<uint16_t>(next - 2) == stub_offset(number);
}

}  // namespace dosrun
