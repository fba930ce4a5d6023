// The VLM requester's far-call functions as the library calls them.
#include <gtest/gtest.h>

#include <string>

#include "tests/workstation/workstation_fixture.h"

namespace {

using nwtest::kVlmHandle;
using nwtest::vlm;
using nwtest::zero_regs;

// One entry of a fragment list: where a piece lies in memory and how many bytes it has. The
// requester gets only the list's address and a count, so entry n must start exactly 6 bytes times
// n into the array.
struct __attribute__((packed)) Fragment {
    port::FarPtr address;
    uint16_t length;
};
static_assert(sizeof(Fragment) == 6);

class Vlm : public testing::Test {
protected:
    // The 3 and the 12 come back from item 8 in ConnectionItems as 0x0C03, 12 in the high byte and
    // 3 in the low. `w` refers into `iw`, so `iw` must stay declared first.
    nwtest::InstalledWorkstation iw{nwtest::demo_like_world(nwworld::RequesterKind::Vlm, 3, 12)};
    ws::Workstation& w = iw.ws();
};

// DS:SI points at a zero-terminated name. "FS" and "FS10" catch a comparison that stops at the
// shorter of the two names, and a refused lookup must also leave CX 0.
TEST_F(Vlm, NameLookupComparesWholeNameWithCase) {
    struct Case {
        std::string name;
        uint16_t ax, cx;
    };
    for (const Case& c : {Case{"FS1", 0, kVlmHandle}, Case{"fs1", 0x8801, 0}, Case{"FS", 0x8801, 0},
                          Case{"FS10", 0x8801, 0}}) {
        const port::FarPtr p = port::to_far(c.name.c_str());
        port::Registers r = zero_regs();
        r.ds = p.segment;
        r.si = p.offset;
        vlm(w, r, 0x10, 0x0E);
        EXPECT_EQ(r.ax, c.ax) << c.name;
        EXPECT_EQ(r.cx, c.cx) << c.name;
    }
}

// 8 and 10 are the neighbours of the one valid handle, 9, so an off-by-one check would show. The
// registers are cleared between the two calls because the first leaves its answer in AX.
TEST_F(Vlm, InUseAndLockKnowOnlyOurHandles) {
    for (uint16_t handle : {0, 1, 8, 9, 10}) {
        port::Registers r = zero_regs();
        r.cx = handle;
        vlm(w, r, 0x10, 5);
        EXPECT_EQ(r.ax, handle == kVlmHandle ? 0 : 0x8801) << handle;
        r = zero_regs();
        r.cx = handle;
        r.bx = 5;
        r.dx = 0xFF08;
        vlm(w, r, 0x32, 0x0C);
        EXPECT_EQ(r.ax, handle == kVlmHandle ? 0 : 0x8801) << handle;
    }
}

TEST_F(Vlm, ConnectionItems) {
    struct Case {
        uint8_t item;
        uint16_t dx;
    };
    for (const Case& c : {Case{8, 0x0C03}, Case{13, 5}, Case{9, 1024}}) {
        port::Registers r = zero_regs();
        r.cx = kVlmHandle;
        // The item number travels in BH, so item 8 gives BX 0x0800; the value comes back in DX.
        r.bx = static_cast<uint16_t>(c.item << 8);
        vlm(w, r, 0x10, 7);
        EXPECT_EQ(r.ax, 0) << int{c.item};
        EXPECT_EQ(r.dx, c.dx) << int{c.item};
    }
    // For these items only acceptance is checked, not the value in DX.
    for (uint8_t item : {1, 3, 4, 15}) {
        port::Registers r = zero_regs();
        r.cx = kVlmHandle;
        r.bx = static_cast<uint16_t>(item << 8);
        vlm(w, r, 0x10, 7);
        EXPECT_EQ(r.ax, 0) << int{item};
    }
    port::Registers r = zero_regs();
    // Item 8 succeeded above, so the refusal here can only come from handle 10.
    r.cx = 10;
    r.bx = 8 << 8;
    vlm(w, r, 0x10, 7);
    EXPECT_EQ(r.ax, 0x8801);
}

TEST_F(Vlm, AddressItemFillsTwelveBytes) {
    // Two bytes more than the item fills: they must still be 0xEE afterwards, which proves that
    // nothing is written past the 12.
    uint8_t buffer[14];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    const port::FarPtr p = port::to_far(buffer);
    port::Registers r = zero_regs();
    r.cx = kVlmHandle;
    r.bx = 0x11 << 8;
    r.dx = 12;
    r.es = p.segment;
    r.di = p.offset;
    vlm(w, r, 0x10, 7);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.dx, 12);
    // Network 1 in four bytes, high byte first, then the six node bytes and socket 0x0451, also
    // high byte first.
    const std::vector<uint8_t> expected{0, 0,    0,    1,    0x02, 0,    0,
                                        0, 0x01, 0x01, 0x04, 0x51, 0xEE, 0xEE};
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 14), expected);
}

TEST_F(Vlm, ServerNameAndConnectionCount) {
    uint8_t name[48];
    // The 0xEE filling shows that the call clears the whole 48-byte field: "FS1" must be followed
    // by 45 zeros.
    std::fill(std::begin(name), std::end(name), 0xEE);
    const port::FarPtr p = port::to_far(name);
    port::Registers r = zero_regs();
    r.cx = kVlmHandle;
    r.es = p.segment;
    r.di = p.offset;
    vlm(w, r, 0x10, 0x0D);
    EXPECT_EQ(r.ax, 0);
    std::vector<uint8_t> expected(48, 0);
    std::copy_n("FS1", 3, expected.begin());
    EXPECT_EQ(std::vector<uint8_t>(name, name + 48), expected);

    r = zero_regs();
    r.bx = 0;
    vlm(w, r, 0x10, 0x10);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.bx & 0xFF, 1);
}

// The request bytes 00 01 and 11 lie in separate arrays and must arrive joined, as nw23(0x11)
// would build them. The 128 reply bytes are spread over pieces of 2, 4 and 122. BX and DX count
// the fragments of each list, not bytes.
TEST_F(Vlm, NcpGathersRequestFragmentsAndSpreadsReply) {
    const uint8_t head[2] = {0x00, 0x01};
    const uint8_t sub[1] = {0x11};
    Fragment request[2] = {{port::to_far(head), 2}, {port::to_far(sub), 1}};
    uint8_t a[2], b[4], c[122];
    Fragment reply[3] = {{port::to_far(a), 2}, {port::to_far(b), 4}, {port::to_far(c), 122}};
    const port::FarPtr req = port::to_far(request);
    const port::FarPtr rep = port::to_far(reply);
    port::Registers r = zero_regs();
    r.ax = 23;
    r.cx = kVlmHandle;
    r.ds = req.segment;
    r.si = req.offset;
    r.bx = 2;
    r.es = rep.segment;
    r.di = rep.offset;
    r.dx = 3;
    vlm(w, r, 0x20, 6);
    ASSERT_EQ(r.ax, 0);

    // The same request as one fragment gives the reference reply.
    const nwtest::NcpAnswer whole = nwtest::ncp(w, 23, nwtest::nw23(0x11), 128);
    std::vector<uint8_t> spread(a, a + 2);
    spread.insert(spread.end(), b, b + 4);
    spread.insert(spread.end(), c, c + 122);
    EXPECT_EQ(spread, whole.data);
    // The name crosses a fragment edge: "FS" ends the first piece and "1" begins the second.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a), 2) +
                  std::string(reinterpret_cast<const char*>(b), 1),
              "FS1");
}

TEST_F(Vlm, NcpFailuresAreCodes) {
    // A refusal by the server carries 0x89 in the high byte, while a bad handle, below, gives
    // 0x8801.
    EXPECT_EQ(nwtest::ncp(w, 23, nwtest::nw23(0x35, {0x00, 0x03, 2, 'N', 'O'}), 54).code, 0x89FC);
    port::Registers r = zero_regs();
    r.ax = 23;
    r.cx = 10;
    vlm(w, r, 0x20, 6);
    EXPECT_EQ(r.ax, 0x8801);
}

// A known module with an unknown function, an unknown module, and a function just below the valid
// 0x20/6. The handle is valid each time, so it cannot be the cause of the refusal.
TEST_F(Vlm, UnknownFunctionIsRefused) {
    for (auto [module, function] :
         {std::pair{0x10, 0x99}, std::pair{0x77, 1}, std::pair{0x20, 5}}) {
        port::Registers r = zero_regs();
        r.cx = kVlmHandle;
        vlm(w, r, static_cast<uint16_t>(module), static_cast<uint16_t>(function));
        EXPECT_EQ(r.ax, 0x8836);
    }
}

TEST_F(Vlm, ConvertHandleGivesDosHandleInBx) {
    // The six handle bytes follow the layout take_job returns: the low word of the last four bytes
    // plus one, here 1 + 1 = 2, then those four bytes.
    uint8_t record[36] = {0x02, 0x00, 0x01, 0x00, 0x00, 0x00};
    record[22] = 1;
    const port::FarPtr p = port::to_far(record);
    port::Registers r = zero_regs();
    r.cx = kVlmHandle;
    r.es = p.segment;
    r.di = p.offset;
    vlm(w, r, 0x40, 4);
    EXPECT_EQ(r.ax, 0);
    // DOS programs start with handles 0 to 4 already open, so a newly opened file gets 5 or more.
    EXPECT_GE(r.bx, 5);

    r.cx = 8;
    // BX still holds the handle from the first call; clearing it lets the last check prove that a
    // refused call hands out none.
    r.bx = 0;
    vlm(w, r, 0x40, 4);
    EXPECT_EQ(r.ax, 0x8801);
    EXPECT_EQ(r.bx, 0);
}

}  // namespace
