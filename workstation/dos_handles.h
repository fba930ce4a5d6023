// The program's DOS file handles: the three standard streams, host files and
// files held open on a file server.
#ifndef NW_WORKSTATION_DOS_HANDLES_H
#define NW_WORKSTATION_DOS_HANDLES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

namespace ws {

// Handles 0, 1 and 2: host stdin, stdout and stderr.
struct StandardStream {
    int fd = -1;
};

struct LocalFile {
    int fd = -1;
    // The program changed it (wrote to it, or created or cut it): kept when
    // it is closed.
    bool written = false;
    bool created = false;  // a create made its name: its folder is kept too
};

// A file on a server, reached with NCP 72 reads and closed with NCP 66.
struct NetworkFile {
    std::size_t connection = 0;       // index into the world's connections
    std::array<uint8_t, 6> handle{};  // the server's 6-byte handle
    uint8_t access = 0;
    uint32_t size = 0;
    uint32_t position = 0;
};

using DosHandle = std::variant<std::monostate, StandardStream, LocalFile, NetworkFile>;

class DosHandles {
public:
    static constexpr uint16_t kCount = 20;     // DOS's default handle table size
    static constexpr uint16_t kFirstFile = 5;  // 3 and 4 are the auxiliary and printer devices

    DosHandles();

    // The lowest free handle now holding `h`; nullopt when the table is full.
    std::optional<uint16_t> add(DosHandle h);
    // The open handle, or nullptr for a closed or out-of-range one.
    DosHandle* find(uint16_t handle) {
        if (handle >= kCount || std::holds_alternative<std::monostate>(table_[handle])) return nullptr;
        return &table_[handle];
    }
    // Takes the handle out of the table; returns what it held (monostate if it was not open).
    DosHandle remove(uint16_t handle);

private:
    std::array<DosHandle, kCount> table_;
};

}  // namespace ws

#endif
