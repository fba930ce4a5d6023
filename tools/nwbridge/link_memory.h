// The memory of a program in DOS, reached over the link. During one call the
// bytes the workstation resolves are fetched with READ frames and kept; at the
// end of the call the bytes it changed go back to DOS as WRITE frames. The
// requester's own memory (the shell's tables) lives in an area of the
// resident part that the resident names when it connects; it is kept on the
// host and copied to DOS whenever it changed.
#ifndef NW_TOOLS_NWBRIDGE_LINK_MEMORY_H
#define NW_TOOLS_NWBRIDGE_LINK_MEMORY_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/nwbridge/frame_link.h"
#include "workstation/memory.h"

namespace bridge {

// Real-mode addresses the link serves: a program's memory in conventional
// memory only; the requester area (the resident's own, which LOADHIGH puts
// into upper memory) anywhere below 1 MiB. Neither may wrap its segment.
inline constexpr uint32_t kConventionalEnd = 0xA0000;
inline constexpr uint32_t kUpperEnd = 0x100000;

class LinkMemory : public ws::Memory {
public:
    LinkMemory(FrameLink& link, port::FarPtr area, uint16_t area_length,
               std::chrono::milliseconds reply_timeout);

    uint8_t* resolve(port::FarPtr address, std::size_t length) override;
    // From the resident's requester area; the bytes are kept on the host.
    std::optional<port::FarPtr> reserve(std::size_t length) override;
    // Bytes stored whole are sent at the end of the call without being read first.
    bool write(port::FarPtr address, const void* in, std::size_t length) override;
    // The bytes are in DOS: nullptr.
    uint8_t* resolve_here(port::FarPtr, std::size_t) override { return nullptr; }
    // Checks the range against conventional memory; fetches nothing.
    bool reachable(port::FarPtr address, std::size_t length) override;

    // Forgets the previous call's memory and failure; `sequence` tags the
    // call's WRITE frames.
    void begin_call(uint8_t sequence);
    // Bytes of DOS memory the call sent along: later resolves find them
    // here. Outside conventional memory they are not taken.
    void preload(port::FarPtr at, std::span<const uint8_t> bytes);
    // WRITE frames sent since begin_call().
    uint16_t writes() const { return writes_; }
    // Sends every byte changed since the last time: this call's memory, then
    // the requester area. The last changes that fit `answer_room` bytes
    // together (with kPieceHead of each one's own) are not sent but kept for
    // the call's ANSWER to carry (answer_changes()). False (with failure()
    // set) when the link failed.
    bool write_back(std::size_t answer_room = 0);
    // What the last write_back() left for the ANSWER, in the order DOS applies it.
    const std::vector<SentMemory>& answer_changes() const { return answer_changes_; }
    // A resident loaded afresh has a zeroed area again: the next write_back
    // sends every byte of it that is not zero.
    void resend_area();

    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }
    // Pieces of memory fetched with READ frames (a READ sent again counts once).
    unsigned reads() const { return reads_; }

private:
    struct Chunk {
        uint32_t linear = 0;
        port::FarPtr at{};
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> original;  // empty: every byte was written
    };
    struct Mirror {
        std::unique_ptr<uint8_t[]> host;
        std::size_t length = 0;
        port::FarPtr at{};
        uint32_t linear = 0;
        std::vector<uint8_t> sent;  // what DOS holds
    };

    void fail(std::string what);
    bool fetch(port::FarPtr at, uint8_t* out, std::size_t length);
    bool fetch_part(port::FarPtr from, uint8_t* out, uint16_t part);
    FrameLink::Received await_data(uint8_t tag, port::FarPtr from, uint16_t part);
    static bool answers_read(const Frame& frame, uint8_t tag);
    // The range checked against conventional memory, or the part of the
    // requester area reserved so far; false with failure() set.
    bool in_bounds(port::FarPtr address, std::size_t length);
    // Host bytes already holding the range this call, or nullptr.
    uint8_t* held(uint32_t start, std::size_t length);
    // The runs of `now` that differ from `before` (every byte when it is
    // nullptr), each at most one WRITE's data.
    void collect_changes(port::FarPtr at, const uint8_t* now, const uint8_t* before,
                         std::size_t length, std::vector<SentMemory>& out) const;

    FrameLink& link_;
    port::FarPtr area_;
    uint16_t area_length_;
    uint16_t area_used_ = 0;
    std::chrono::milliseconds reply_timeout_;
    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::vector<Mirror> mirrors_;
    std::string failure_;
    unsigned reads_ = 0;
    uint8_t sequence_ = 0;
    uint8_t read_tag_ = 0;
    uint16_t writes_ = 0;
    std::vector<SentMemory> answer_changes_;
    uint8_t empty_ = 0;
};

}  // namespace bridge

#endif
