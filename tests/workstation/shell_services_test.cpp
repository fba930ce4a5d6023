// The shell's functions: its two tables, the preferred connection, NCP
// requests through F2h and DOS handles through B4h.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/workstation/workstation_fixture.h"

namespace {

using nwtest::carry;
using nwtest::zero_regs;

// Calls the shell functions the way a DOS program would, with register sets and far pointers, and
// compares the results byte by byte. The table tests read the connection and server name tables in
// place through the returned pointers. The request tests first choose a preferred connection with
// F0h and then send through F2h, which relies on that choice. The rest check that B4h refuses
// unusable connections and that the preferred connection reads back.
const std::string kLongName(48, 'L');

// Adds two slots after FS1 in slot 1. FS2 is not in use and has a connection number too large for
// one byte; the third is in use and its name fills all 48 bytes of a name slot.
nwworld::World three_connection_world() {
    nwworld::World world = nwtest::demo_like_world(nwworld::RequesterKind::Shell);
    world.connections.push_back(nwworld::ConnectionConfig{"FS2", "BOB", 300, 0});
    world.connections.push_back(nwworld::ConnectionConfig{kLongName, "BOB", 7, 0x01});
    return world;
}

const uint8_t* table(ws::Workstation& w, uint16_t ax, uint16_t& segment) {
    port::Registers r = zero_regs();
    r.ax = ax;
    w.int21(r);
    EXPECT_FALSE(carry(r));
    segment = r.es;
    // The table address comes back in ES:SI; FarPtr takes the offset first, then the segment.
    return static_cast<const uint8_t*>(port::to_native(port::FarPtr{r.si, r.es}));
}

TEST(ShellTables, HoldInUseByteConnectionNumbersAndNames) {
    nwtest::InstalledWorkstation iw(three_connection_world());
    uint16_t conn_segment = 0, name_segment = 0;
    const uint8_t* conns = table(iw.ws(), 0xEF03, conn_segment);
    const uint8_t* names = table(iw.ws(), 0xEF04, name_segment);
    EXPECT_EQ(conn_segment, name_segment) << "both tables lie in one window";

    struct Slot {
        uint8_t in_use, byte23, word_lo, word_hi;
    };
    // Connection 300 is 0x12C: the byte at 23 keeps only 0x2C, while the word at 27 holds 0x2C and
    // then 0x01.
    const Slot slots[] = {{0xFF, 5, 5, 0},
                          {0x00, 300 & 0xFF, 300 & 0xFF, 300 >> 8},
                          {0x01, 7, 7, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        const uint8_t* e = conns + 32 * i;
        EXPECT_EQ(e[0], slots[i].in_use) << i;
        EXPECT_EQ(e[23], slots[i].byte23) << i;
        EXPECT_EQ(e[27], slots[i].word_lo) << i;
        EXPECT_EQ(e[28], slots[i].word_hi) << i;
    }
    // Entries are 32 bytes, so the three used ones end at 96 and the five free ones up to 256 must
    // be zero.
    EXPECT_TRUE(std::all_of(conns + 96, conns + 256, [](uint8_t b) { return b == 0; }));

    std::vector<uint8_t> expected(3 * 48, 0);
    std::copy_n("FS1", 3, expected.begin());
    std::copy_n("FS2", 3, expected.begin() + 48);
    std::copy(kLongName.begin(), kLongName.end(), expected.begin() + 96);  // no room for a NUL
    EXPECT_EQ(std::vector<uint8_t>(names, names + 3 * 48), expected);
    // The same for the names: 3 times 48 is 144, and eight slots end at 384.
    EXPECT_TRUE(std::all_of(names + 144, names + 384, [](uint8_t b) { return b == 0; }));
}

TEST(ShellNcp, CarriesRequestToPreferredConnectionAndLimitsReplyToDx) {
    nwtest::InstalledWorkstation iw(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
    ws::Workstation& w = iw.ws();
    port::Registers r = zero_regs();
    r.ax = 0xF000;
    // DL selects slot 1, the connection that the F2h call below will use.
    r.dx = 1;
    w.int21(r);

    const std::vector<uint8_t> request = nwtest::nw23(0x11);
    // The filler shows which bytes the reply has overwritten.
    std::vector<uint8_t> reply(16, 0xEE);
    const port::FarPtr req = port::to_far(request.data());
    const port::FarPtr rep = port::to_far(reply.data());
    r = zero_regs();
    // AH is the function F2h and AL the NCP function, 0x17 being 23.
    r.ax = 0xF217;
    r.ds = req.segment;
    r.si = req.offset;
    r.cx = static_cast<uint16_t>(request.size());
    r.es = rep.segment;
    r.di = rep.offset;
    // The limit is below the buffer's 16 bytes: bytes 0 to 9 take the reply, and 10 to 15 must
    // keep 0xEE.
    r.dx = 10;
    w.int21(r);
    EXPECT_EQ(r.ax & 0xFF, 0);
    const std::vector<uint8_t> expected{'F', 'S', '1',  0,    0,    0,    0,    0,
                                        0,   0,   0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(reply, expected);
}

TEST(ShellNcp, ServerCompletionComesBackInAl) {
    nwtest::InstalledWorkstation iw(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
    // Looks up a two-letter name of type 0x0003; the request arrives, and the refusal is the
    // server's own.
    const nwtest::NcpAnswer a =
        nwtest::ncp(iw.ws(), 23, nwtest::nw23(0x35, {0x00, 0x03, 2, 'N', 'O'}), 54);
    EXPECT_EQ(a.code, 0xFC);
}

TEST(ShellNcp, NoUsablePreferredConnectionAnswersFailureByte) {
    for (uint16_t preferred : {0, 2, 3, 9}) {
        // A new station for each value, so no earlier choice of connection lingers.
        nwtest::InstalledWorkstation iw(three_connection_world());
        ws::Workstation& w = iw.ws();
        // slot 2 is not in use, slot 3 names a server the world lacks, 9 is no slot
        port::Registers r = zero_regs();
        r.ax = 0xF000;
        r.dx = preferred;
        w.int21(r);
        const std::vector<uint8_t> request = nwtest::nw23(0x11);
        const port::FarPtr req = port::to_far(request.data());
        // ES, DI and DX stay 0: no reply buffer is offered, as only AL matters here.
        r = zero_regs();
        r.ax = 0xF217;
        r.ds = req.segment;
        r.si = req.offset;
        r.cx = static_cast<uint16_t>(request.size());
        w.int21(r);
        EXPECT_EQ(r.ax & 0xFF, 0xFF) << preferred;
    }
}

TEST(ShellHandles, B4hRefusesAConnectionThatIsNotInUse) {
    nwtest::InstalledWorkstation iw(three_connection_world());
    // No connection, a slot not in use and a number beyond the slots; the id goes into the first
    // byte of the record.
    for (uint8_t id : {0, 2, 9}) {
        uint8_t record[12] = {id, 0x13, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const port::FarPtr p = port::to_far(record);
        port::Registers r = zero_regs();
        r.ax = 0xB400;
        r.ds = p.segment;
        r.si = p.offset;
        iw.ws().int21(r);
        EXPECT_TRUE(carry(r)) << int{id};
    }
}

TEST(ShellHandles, PreferredConnectionReadsBack) {
    nwtest::InstalledWorkstation iw(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
    port::Registers r = zero_regs();
    r.ax = 0xF000;
    r.dx = 0x0103;  // DH carries nothing
    iw.ws().int21(r);
    // Cleared in between, so the 3 can only come from what the station stored.
    r = zero_regs();
    r.ax = 0xF001;
    iw.ws().int21(r);
    EXPECT_EQ(r.ax & 0xFF, 3);
}

}  // namespace
