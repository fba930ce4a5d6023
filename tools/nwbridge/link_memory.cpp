#include "tools/nwbridge/link_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace bridge {

namespace {

// Bytes fetched at least, so that names read a byte at a time cost one round trip.
constexpr std::size_t kFetchAhead = 64;
// Unchanged bytes between two changed runs that are sent along rather than
// starting another frame.
constexpr std::size_t kJoinGap = 8;
// On a packet network, a READ whose DATA has not come within this goes again.
constexpr std::chrono::milliseconds kReadAgain{250};

// Two far pointers can name the same byte, so copies are compared by linear address: 1234:0010 and
// 1235:0000 are both 12350h.
uint32_t linear(port::FarPtr p) { return (uint32_t{p.segment} << 4) + p.offset; }

std::string describe(port::FarPtr p, std::size_t length) {
    char text[64];
    std::snprintf(text, sizeof text, "%04X:%04X, %zu bytes", p.segment, p.offset, length);
    return text;
}

}  // namespace

LinkMemory::LinkMemory(FrameLink& link, port::FarPtr area, uint16_t area_length,
                       std::chrono::milliseconds reply_timeout)
    : link_(link), area_(area), area_length_(area_length), reply_timeout_(reply_timeout) {}

void LinkMemory::fail(std::string what) {
    // Later failures mostly follow from the first, so that one is kept as the message.
    if (failure_.empty()) failure_ = std::move(what);
}

void LinkMemory::begin_call(uint8_t sequence) {
    chunks_.clear();
    failure_.clear();
    sequence_ = sequence;
    writes_ = 0;
    answer_changes_.clear();
}

bool LinkMemory::fetch(port::FarPtr at, uint8_t* out, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const auto part =
            static_cast<uint16_t>(std::min<std::size_t>(length - done, link_.max_data()));
        if (!fetch_part(port::far_add(at, static_cast<uint16_t>(done)), out + done, part))
            return false;
        done += part;
        ++reads_;
    }
    return true;
}

// One READ of at most one frame's data, and the DATA that answers it.
bool LinkMemory::fetch_part(port::FarPtr from, uint8_t* out, uint16_t part) {
    const uint8_t tag = ++read_tag_;
    if (!link_.send(FrameType::Read, read_payload(tag, from, part))) {
        fail("the link was closed");
        return false;
    }
    const FrameLink::Received r = await_data(tag, from, part);
    if (r.status == FrameLink::Status::Ok && r.frame.type == FrameType::Abort) {
        fail("DOS gave up reading memory at " + describe(from, part));
        return false;
    }
    if (r.status != FrameLink::Status::Ok) {
        fail("reading memory at " + describe(from, part) + ": " + r.detail);
        return false;
    }
    if (r.frame.type != FrameType::Data || r.frame.payload.size() != part + 1u) {
        fail("reading memory at " + describe(from, part) + ": unexpected answer");
        return false;
    }
    std::memcpy(out, r.frame.payload.data() + 1, part);
    return true;
}

// Waits for the DATA of the READ tagged `tag`. Skipped while waiting: a DATA
// with another tag (the answer to a READ given up on), the call being served
// sent again by DOS and a keepalive sent before the call. On a packet network
// the READ is sent again when its DATA is slow.
FrameLink::Received LinkMemory::await_data(uint8_t tag, port::FarPtr from, uint16_t part) {
    const auto deadline = std::chrono::steady_clock::now() + reply_timeout_;
    auto again = std::chrono::steady_clock::now() + kReadAgain;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (left.count() <= 0) {
            FrameLink::Received r;
            r.status = FrameLink::Status::Timeout;
            r.detail = "no frame within the time limit";
            return r;
        }
        if (link_.lossy() && now >= again) {
            if (!link_.send(FrameType::Read, read_payload(tag, from, part))) return {};
            again = now + kReadAgain;
        }
        const auto until_again = std::chrono::duration_cast<std::chrono::milliseconds>(again - now);
        FrameLink::Received r = link_.receive(
            link_.lossy() ? std::max(std::chrono::milliseconds(1), std::min(left, until_again))
                          : left);
        if (r.status == FrameLink::Status::Timeout && link_.lossy()) continue;
        if (r.status == FrameLink::Status::Ok && !answers_read(r.frame, tag)) continue;
        return r;
    }
}

// Whether a frame that came while a READ waits ends the wait.
bool LinkMemory::answers_read(const Frame& frame, uint8_t tag) {
    if (frame.type == FrameType::Call || frame.type == FrameType::Keepalive) return false;
    return frame.type != FrameType::Data || (!frame.payload.empty() && frame.payload[0] == tag);
}

bool LinkMemory::in_bounds(port::FarPtr address, std::size_t length) {
    const uint32_t start = linear(address);
    const bool in_area = std::any_of(mirrors_.begin(), mirrors_.end(), [&](const Mirror& m) {
        return start >= m.linear && start + length <= m.linear + m.length;
    });
    if (address.offset + length > 0x10000 || (start + length > kConventionalEnd && !in_area)) {
        fail("memory outside conventional memory asked for: " + describe(address, length));
        return false;
    }
    return true;
}

// The range must lie within a single copy, since the caller gets one pointer for all of it. Two
// chunks that cover it only together do not count.
uint8_t* LinkMemory::held(uint32_t start, std::size_t length) {
    for (Mirror& m : mirrors_)
        if (start >= m.linear && start + length <= m.linear + m.length)
            return m.host.get() + (start - m.linear);
    for (auto& c : chunks_)
        if (start >= c->linear && start + length <= c->linear + c->bytes.size())
            return c->bytes.data() + (start - c->linear);
    return nullptr;
}

// Reads nothing from DOS, but a range out of bounds is recorded as the call's failure.
bool LinkMemory::reachable(port::FarPtr address, std::size_t length) {
    return !failed() && (length == 0 || in_bounds(address, length));
}

bool LinkMemory::write(port::FarPtr address, const void* in, std::size_t length) {
    if (failed()) return false;
    if (length == 0) return true;
    if (!in_bounds(address, length)) return false;
    const uint32_t start = linear(address);
    const auto* from = static_cast<const uint8_t*>(in);
    // Every chunk that holds some of these bytes holds the new ones, so that
    // a later resolve finds them whichever chunk it lands in.
    bool whole = false;
    for (Mirror& m : mirrors_)
        if (start >= m.linear && start + length <= m.linear + m.length) {
            // A mirror outlives the call and write_back compares it with sent, so no chunk is
            // needed.
            std::memcpy(m.host.get() + (start - m.linear), from, length);
            return true;
        }
    for (auto& c : chunks_) {
        const uint32_t lo = std::max(c->linear, start);
        const uint32_t hi = std::min<uint32_t>(c->linear + c->bytes.size(), start + length);
        // No byte in common. Otherwise lo to hi is the shared part: a chunk at 100 to 163 and a
        // write of 10 bytes at 160 share the 4 bytes from 160 to 163.
        if (lo >= hi) continue;
        std::memcpy(c->bytes.data() + (lo - c->linear), from + (lo - start), hi - lo);
        whole = whole || (lo == start && hi == start + length);
    }
    if (whole) return true;
    // The new bytes were not held whole in one chunk. This one keeps original empty, which marks
    // all its bytes as changed, so they are sent without first being read from DOS.
    auto chunk = std::make_unique<Chunk>();
    chunk->linear = start;
    chunk->at = address;
    chunk->bytes.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + length);
    chunks_.push_back(std::move(chunk));
    return true;
}

// The pointer may be written through; write_back finds the changes by comparison. It stays good
// while other chunks are added, because each chunk is allocated by itself and its bytes are not
// resized afterwards.
uint8_t* LinkMemory::resolve(port::FarPtr address, std::size_t length) {
    if (failed()) return nullptr;
    // A valid address, so that an empty range is not mistaken for a failure.
    if (length == 0) return &empty_;
    if (!in_bounds(address, length)) return nullptr;
    const uint32_t start = linear(address);
    if (uint8_t* p = held(start, length)) return p;

    std::size_t want = std::max(length, kFetchAhead);
    // Fetching ahead must not cross the segment's end or the end of conventional memory. in_bounds
    // has shown that length fits, so these limits never cut want below it.
    want = std::min<std::size_t>(want, 0x10000 - address.offset);
    want = std::min<std::size_t>(want, kConventionalEnd - start);
    auto chunk = std::make_unique<Chunk>();
    chunk->linear = start;
    chunk->at = address;
    chunk->bytes.resize(want);
    if (!fetch(address, chunk->bytes.data(), want)) return nullptr;
    // Taken before the changes below are laid over it, so that those bytes still count as changed
    // in this chunk.
    chunk->original = chunk->bytes;
    // Bytes this call already changed in an earlier chunk read as changed here too.
    for (auto& c : chunks_) {
        const uint32_t lo = std::max(c->linear, start);
        const uint32_t hi = std::min<uint32_t>(c->linear + c->bytes.size(), start + want);
        // DOS still has the old values until write_back. Later chunks are applied after earlier
        // ones, and one without an original counts as changed throughout.
        for (uint32_t a = lo; a < hi; ++a)
            if (c->original.empty() || c->bytes[a - c->linear] != c->original[a - c->linear])
                chunk->bytes[a - start] = c->bytes[a - c->linear];
    }
    chunks_.push_back(std::move(chunk));
    return chunks_.back()->bytes.data();
}

void LinkMemory::preload(port::FarPtr at, std::span<const uint8_t> bytes) {
    // A range that does not fit is ignored without failing the call; should it be needed, resolve
    // does its own check.
    if (bytes.empty() || at.offset + bytes.size() > 0x10000 ||
        linear(at) + bytes.size() > kConventionalEnd)
        return;
    auto chunk = std::make_unique<Chunk>();
    chunk->linear = linear(at);
    chunk->at = at;
    chunk->bytes.assign(bytes.begin(), bytes.end());
    // The host starts from what DOS holds, so only later changes are sent back. To be of use,
    // preload must come after begin_call and before the first resolve of these bytes.
    chunk->original = chunk->bytes;
    chunks_.push_back(std::move(chunk));
}

std::optional<port::FarPtr> LinkMemory::reserve(std::size_t length) {
    const auto aligned = static_cast<uint16_t>((area_used_ + 1u) & ~1u);
    if (length == 0 || aligned + length > area_length_) {
        fail("the resident's requester area of " + std::to_string(area_length_) +
             " bytes is too small");
        return std::nullopt;
    }
    // The whole area lies in the resident, which may be in upper memory:
    // below 1 MiB, without wrapping its segment.
    if (area_.offset + area_length_ > 0x10000 || linear(area_) + area_length_ > kUpperEnd) {
        fail("the resident's requester area lies past 1 MiB or wraps its segment: " +
             describe(area_, area_length_));
        return std::nullopt;
    }
    Mirror m;
    m.host = std::make_unique<uint8_t[]>(length);
    m.length = length;
    m.at = port::far_add(area_, aligned);
    m.linear = linear(m.at);
    // The area starts zeroed in DOS, as the reserved bytes do here.
    m.sent.assign(length, 0);
    mirrors_.push_back(std::move(m));
    area_used_ = static_cast<uint16_t>(aligned + length);
    return mirrors_.back().at;
}

void LinkMemory::collect_changes(port::FarPtr at, const uint8_t* now, const uint8_t* before,
                                 std::size_t length, std::vector<SentMemory>& out) const {
    std::size_t i = 0;
    while (i < length) {
        if (before && now[i] == before[i]) {
            ++i;
            continue;
        }
        std::size_t end = i + 1, last = i + 1;
        while (end < length && end - i < link_.max_data()) {
            if (!before || now[end] != before[end])
                last = end + 1;
            else if (end - last >= kJoinGap)
                break;
            ++end;
        }
        out.push_back({port::far_add(at, static_cast<uint16_t>(i)),
                       std::vector<uint8_t>(now + i, now + last)});
        i = last;
    }
}

bool LinkMemory::write_back(std::size_t answer_room) {
    std::vector<SentMemory> changes;
    for (auto& c : chunks_)
        collect_changes(c->at, c->bytes.data(), c->original.empty() ? nullptr : c->original.data(),
                        c->bytes.size(), changes);
    for (const Mirror& m : mirrors_) collect_changes(m.at, m.host.get(), m.sent.data(), m.length, changes);
    // The last changes ride in the ANSWER as long as they fit, in their order.
    std::size_t sent = changes.size();
    while (sent > 0 && changes[sent - 1].bytes.size() + kPieceHead <= answer_room) {
        answer_room -= changes[sent - 1].bytes.size() + kPieceHead;
        --sent;
    }
    answer_changes_.assign(std::make_move_iterator(changes.begin() + static_cast<std::ptrdiff_t>(sent)),
                           std::make_move_iterator(changes.end()));
    for (std::size_t i = 0; i < sent; ++i) {
        if (!link_.send(FrameType::Write, write_payload(sequence_, changes[i].at, changes[i].bytes))) {
            fail("the link was closed");
            return false;
        }
        ++writes_;
    }
    for (Mirror& m : mirrors_) std::memcpy(m.sent.data(), m.host.get(), m.length);
    chunks_.clear();
    return true;
}

// For a resident whose area is zeroed again: the next write_back then sends every mirror byte that
// is not zero, and the zero ones already match.
void LinkMemory::resend_area() {
    for (Mirror& m : mirrors_) std::fill(m.sent.begin(), m.sent.end(), 0);
}

}  // namespace bridge
