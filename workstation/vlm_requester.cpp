/*
 * Answers a program that talks to the VLM requester by far call. The program first asks INT 2Fh
 * for the entry address; each later call names a module and function, takes its arguments from the
 * registers and leaves its result code in AX, 0 for success. Calls about one connection turn the
 * handle in CX into an index of the world's list before anything else. NCP requests are gathered
 * from scattered pieces of program memory, sent through the transport, and the reply is spread
 * over the program's reply pieces.
 */
#include "workstation/vlm_requester.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "fileserver/wire.h"
#include "workstation/register_bytes.h"
#include "workstation/requester_codes.h"

namespace ws {

namespace {

constexpr uint16_t kFirstHandle = 9;
// Three little-endian words: offset, segment, length.
constexpr std::size_t kFragmentSize = 6;
constexpr std::size_t kHandleRecordSize = 36;
constexpr std::size_t kServerNameSize = 48;

struct Fragment {
    port::FarPtr address;
    uint16_t length;
};

// Reads entry i of a fragment list; entry 3, for example, lies 18 bytes in. On failure `out` is
// left as it was.
bool read_fragment(Memory& memory, port::FarPtr list, uint16_t i, Fragment& out) {
    uint8_t raw[kFragmentSize];
    if (!memory.read(port::far_add(list, static_cast<uint16_t>(i * kFragmentSize)), raw,
                     sizeof raw))
        return false;
    out.address.offset = fileserver::wire::get_le16(raw);
    out.address.segment = fileserver::wire::get_le16(raw + 2);
    out.length = fileserver::wire::get_le16(raw + 4);
    return true;
}

}  // namespace

// BothNoProbe counts as present: the entry point is reported and calls are served, and only the
// probe function is refused.
bool VlmRequester::present(const nwworld::World& world) {
    return world.requester == nwworld::RequesterKind::Vlm ||
           world.requester == nwworld::RequesterKind::Both ||
           world.requester == nwworld::RequesterKind::BothNoProbe;
}

VlmRequester::VlmRequester(const nwworld::World& world, Memory& memory, NcpTransport& transport,
                           DosServices& dos)
    : world_(world), memory_(memory), transport_(transport), dos_(dos) {
    const std::optional<port::FarPtr> entry = memory_.reserve(sizeof kEntryStub);
    if (!entry) throw std::runtime_error("no room for the requester's memory");
    entry_ = *entry;
    memory_.write(entry_, kEntryStub, sizeof kEntryStub);
}

void VlmRequester::int2f(port::Registers& r) {
    // A query that is not answered leaves all registers alone, so AX still holds the query code
    // and not the 0 that reports a requester.
    if (r.ax != kVlmQuery || r.bx != 0 || !present(world_)) return;
    r.ax = 0;
    r.es = entry_.segment;
    r.bx = entry_.offset;
}

bool VlmRequester::connection(uint16_t handle, std::size_t& index) const {
    // The lower bound is tested first because the subtraction is unsigned and would wrap. With two
    // connections, handles 9 and 10 pass and 11 fails, since 11 - 9 is not below 2. `index` is set
    // only on success.
    if (handle < kFirstHandle || std::size_t{handle} - kFirstHandle >= world_.connections.size())
        return false;
    index = handle - kFirstHandle;
    return true;
}

void VlmRequester::call(port::Registers& r, uint16_t module, uint16_t function) {
    std::size_t index = 0;
    // Module in the high word, function in the low one: module 10h, function 0Eh becomes 10000Eh,
    // the form of the case labels below.
    const uint32_t call = uint32_t{module} << 16 | function;
    switch (call) {
        case 0x400001:  // probe
            r.ax = world_.requester == nwworld::RequesterKind::BothNoProbe ? kBadParameter : 0;
            return;
        case 0x10000E: {  // connection handle of a server name
            // A name that cannot be read is treated as an empty one.
            const std::vector<uint8_t> name =
                memory_.read_string(port::FarPtr{r.si, r.ds}, 256).value_or(std::vector<uint8_t>{});
            for (std::size_t i = 0; i < world_.connections.size(); ++i) {
                const std::string& s = world_.connections[i].server;
                // The sizes are compared first so that std::equal cannot run past the end of `s`.
                // The match is byte for byte, case included, and the first connection that fits
                // wins.
                if (name.size() == s.size() && std::equal(name.begin(), name.end(), s.begin())) {
                    r.cx = static_cast<uint16_t>(kFirstHandle + i);
                    r.ax = 0;
                    return;
                }
            }
            r.ax = kConnNotInUse;
            return;
        }
        case 0x100005:  // is the handle in use
            r.ax = connection(r.cx, index) ? 0 : kConnNotInUse;
            return;
        // Changes no state: it only checks the handle and accepts the one pair BX = 5, DL = 8.
        case 0x32000C:  // lock the connection
            if (!connection(r.cx, index))
                r.ax = kConnNotInUse;
            else
                r.ax = (r.bx == 5 && low(r.dx) == 8) ? 0 : kBadParameter;
            return;
        case 0x100007: info(r); return;
        case 0x10000D: {  // the connection's server name, 48 bytes NUL-padded
            if (!connection(r.cx, index)) {
                r.ax = kConnNotInUse;
                return;
            }
            uint8_t name[kServerNameSize] = {};
            const std::string& s = world_.connections[index].server;
            // Copies at most 47 bytes, so the zeroed buffer keeps a final NUL however long the
            // name is.
            std::memcpy(name, s.data(), std::min(s.size(), kServerNameSize - 1));
            r.ax = memory_.write(port::FarPtr{r.di, r.es}, name, sizeof name) ? 0 : kBadParameter;
            return;
        }
        case 0x100010:  // number of connections
            // The count has only BL to go in, so it is capped: 300 connections report 255. BH is
            // kept.
            r.bx = static_cast<uint16_t>((r.bx & 0xFF00) |
                                         std::min<std::size_t>(world_.connections.size(), 0xFF));
            r.ax = 0;
            return;
        case 0x200006: ncp(r); return;
        case 0x400004: convert_handle(r); return;
        default: r.ax = kBadParameter; return;
    }
}

// BH selects the item and DX carries the answer. AX is set to success ahead of the switch, so each
// failing case must overwrite it.
void VlmRequester::info(port::Registers& r) {
    std::size_t index = 0;
    if (!connection(r.cx, index)) {
        r.ax = kConnNotInUse;
        return;
    }
    const nwworld::ConnectionConfig& c = world_.connections[index];
    // May be null when the world has no server of that name; the version query then answers 0.
    const fileserver::FileServer* server = world_.server(c.server);
    r.ax = 0;
    switch (high(r.bx)) {
        case 1: r.dx = 1; return;  // connection flags: in use
        case 3:
            r.dx = static_cast<uint16_t>((r.dx & 0xFF00) | 0);
            return;  // bindery, not a directory tree
        case 4: r.dx = static_cast<uint16_t>((r.dx & 0xFF00) | 1); return;  // authenticated
        case 8:
            // Major version in DL, minor in DH: server version 3.11 gives DX = 0B03h.
            r.dx = server ? static_cast<uint16_t>(server->major_version() | server->minor_version()
                                                                                << 8)
                          : 0;
            return;
        case 9: r.dx = world_.buffer_size; return;  // negotiated buffer size
        case 13: r.dx = c.number; return;           // connection number on the server
        case 15: r.dx = r.cx; return;               // connection reference
        case 0x11: {                                // server address: network, node, socket
            const IpxAddress a = transport_.server_address(index);
            uint8_t out[kIpxAddressSize];
            put_ipx_address(out, a);
            // On entry DX is the size of the caller's buffer, on success the size written. The
            // size test comes first, so a buffer that is too short is not touched.
            if (r.dx < kIpxAddressSize ||
                !memory_.write(port::FarPtr{r.di, r.es}, out, sizeof out)) {
                r.ax = kBadParameter;
                return;
            }
            r.dx = kIpxAddressSize;
            return;
        }
        default: r.ax = kBadParameter; return;
    }
}

// BX and DX count the fragments of the request list at DS:SI and the reply list at ES:DI. Both
// lists are read in full before the request is sent, so a bad list entry means the server is never
// asked.
void VlmRequester::ncp(port::Registers& r) {
    std::size_t index = 0;
    if (!connection(r.cx, index)) {
        r.ax = kConnNotInUse;
        return;
    }
    // The function code is one byte; a larger value is refused, as the cast below would turn 117h
    // into 17h.
    if (r.ax > 0xFF) {
        r.ax = kBadParameter;
        return;
    }
    const auto function = static_cast<uint8_t>(r.ax);
    const port::FarPtr request_list{r.si, r.ds};
    const port::FarPtr reply_list{r.di, r.es};

    std::vector<uint8_t> request;
    for (uint16_t i = 0; i < r.bx; ++i) {
        Fragment f{};
        if (!read_fragment(memory_, request_list, i, f)) {
            r.ax = kBadParameter;
            return;
        }
        const uint8_t* p = memory_.resolve(f.address, f.length);
        // An empty fragment may have an address that does not resolve; it adds nothing to the
        // request.
        if (f.length && !p) {
            r.ax = kBadParameter;
            return;
        }
        request.insert(request.end(), p, p + f.length);
    }
    std::vector<Fragment> replies(r.dx);
    for (uint16_t i = 0; i < r.dx; ++i) {
        if (!read_fragment(memory_, reply_list, i, replies[i])) {
            r.ax = kBadParameter;
            return;
        }
    }

    const fileserver::Reply reply = transport_.request(index, function, request);
    std::size_t at = 0;
    for (const Fragment& f : replies) {
        // Fills the fragments in order: a 10-byte reply over lengths 4 and 8 puts 4 bytes in the
        // first and 6 in the second. `at` never passes the reply's size, so the subtraction cannot
        // wrap, and later fragments get 0 bytes.
        const std::size_t n = std::min<std::size_t>(f.length, reply.data.size() - at);
        memory_.write(f.address, reply.data.data() + at, n);
        at += n;
    }
    // A nonzero completion code is merged into the server error base, which tells it apart from a
    // plain 0 for success.
    r.ax = reply.completion ? static_cast<uint16_t>(kServerErrorBase | reply.completion) : 0;
}

void VlmRequester::convert_handle(port::Registers& r) {
    std::size_t index = 0;
    if (!connection(r.cx, index)) {
        r.ax = kConnNotInUse;
        return;
    }
    uint8_t record[kHandleRecordSize];
    if (!memory_.read(port::FarPtr{r.di, r.es}, record, sizeof record)) {
        r.ax = kBadParameter;
        return;
    }
    // The size is a little-endian value at byte 24 of the record.
    const uint32_t size = fileserver::wire::get_le32(record + 24);
    uint16_t error = 0;
    const uint16_t h = dos_.open_network_file(index, record, record[22], size, error);
    // Handle 0 means failure: AX then carries the DOS error and BX stays as the caller set it.
    if (!h) {
        r.ax = error;
        return;
    }
    r.bx = h;
    r.ax = 0;
}

}  // namespace ws
