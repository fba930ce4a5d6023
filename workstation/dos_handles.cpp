/*
 * Keeps handles in a fixed array where monostate marks a free slot; removing one closes nothing.
 */
#include "workstation/dos_handles.h"

#include <unistd.h>

namespace ws {

DosHandles::DosHandles() {
    table_[0] = StandardStream{STDIN_FILENO};
    table_[1] = StandardStream{STDOUT_FILENO};
    table_[2] = StandardStream{STDERR_FILENO};
}

std::optional<uint16_t> DosHandles::add(DosHandle h) {
    for (uint16_t i = kFirstFile; i < kCount; ++i) {
        if (std::holds_alternative<std::monostate>(table_[i])) {
            table_[i] = std::move(h);
            return i;
        }
    }
    return std::nullopt;
}

DosHandle DosHandles::remove(uint16_t handle) {
    if (handle >= kCount) return {};
    DosHandle out = std::move(table_[handle]);
    // A moved-from variant keeps its alternative, so without this the slot would still count as
    // open.
    table_[handle] = std::monostate{};
    return out;
}

}  // namespace ws
