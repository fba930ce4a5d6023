// The library core against the simulated workstation and file server.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/library_internal.h"
#include "tests/support/reset_library.h"
#include "tests/support/test_world.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nwworld::RequesterKind;

// One row of the requester table: the kind to simulate and what the library must then report.
// `init_result` and `lookup_result` are return codes, while `state` and `handle` are the values
// left after init and after the lookup of FS1.
struct KindCase {
    const char* name;
    RequesterKind kind;
    uint16_t init_result, state, lookup_result, handle;
};

// The library's state outlives a single test, so it is reset on both sides: no row starts from an
// earlier init, and none leaves its own behind.
class OnWorkstation : public ::testing::TestWithParam<KindCase> {
protected:
    void SetUp() override { nwtest::reset_library_state(); }
    void TearDown() override { nwtest::reset_library_state(); }
};

// The version record (23/17) through NWREQUEST, its reply cut in two.
TEST_P(OnWorkstation, DetectsLooksUpAndSendsARequest) {
    const KindCase& c = GetParam();
    nwtest::InstalledWorkstation station(nwtest::demo_like_world(c.kind, 3, 12));
    EXPECT_EQ(NWCALLSINIT(FAR_NULL, FAR_NULL), c.init_result);
    EXPECT_EQ(_NWGETNWCALLSSTATE(), c.state);

    const std::string fs1 = "FS1", lower = "fs1", other = "FS2";
    // The preset shows that the lookup writes the handle even when it fails: in the None row
    // 0xBEEF must become 0.
    uint16_t handle = 0xBEEF;
    EXPECT_EQ(NWGETCONNECTIONHANDLE(toFarPointer(fs1.c_str()), 0, toFarPointer(&handle), FAR_NULL),
              c.lookup_result);
    EXPECT_EQ(handle, c.handle);
    // With a requester, an unknown name gives "not connected"; without one, every name fails with
    // the same code as FS1 did. The lower-case name counts as unknown because names are matched by
    // case.
    const uint16_t missing =
        c.lookup_result == CC_SUCCESS ? CC_SERVER_NOT_CONNECTED : c.lookup_result;
    for (const std::string& name : {lower, other}) {
        EXPECT_EQ(NWGETCONNECTIONHANDLE(toFarPointer(name.c_str()), 0, FAR_NULL, FAR_NULL), missing)
            << name;
    }

    // The first two bytes are the length, high byte first, of what follows: here 1, for the
    // subfunction byte 0x11 (17).
    const uint8_t request[3] = {0x00, 0x01, 0x11};
    // 50 + 78 = 128 bytes, cut right after the version bytes at 48 and 49. The 0xEE fill proves
    // that the zeros padding the name came from the reply.
    Bytes head(50, 0xEE), tail(78, 0xEE);
    const RequestFragment req[1] = {{toFarPointer(request), 3}};
    const RequestFragment replies[2] = {{toFarPointer(head.data()), 50},
                                        {toFarPointer(tail.data()), 78}};
    const uint16_t cc = NWREQUEST(handle, 0x17, 1, toFarPointer(req), 2, toFarPointer(replies));
    if (c.lookup_result != CC_SUCCESS) {
        EXPECT_EQ(cc, CC_NO_REQUESTER);  // handle 0 and no shell
        return;
    }
    ASSERT_EQ(cc, CC_SUCCESS);
    Bytes name(48, 0);
    name[0] = 'F', name[1] = 'S', name[2] = '1';
    EXPECT_EQ(Bytes(head.begin(), head.begin() + 48), name);
    EXPECT_EQ(head[48], 3);
    EXPECT_EQ(head[49], 12);

    // The answer for a live handle depends on its range: 0xFF for the shell's handle 1, 1 for the
    // VLM handle 9.
    EXPECT_EQ(NWISIDINUSE(handle), c.handle <= 8 ? 0xFF : 1);
    // The next handle (2 or 10) has no connection behind it, so the same request must be refused.
    EXPECT_EQ(NWREQUEST(static_cast<uint16_t>(handle + 1), 0x17, 1, toFarPointer(req), 2,
                        toFarPointer(replies)),
              CC_CONN_NOT_IN_USE);
}

// With both requesters present the VLM one wins (handle 9). The lambda turns each row's name into
// a test name suffix, so names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Requesters, OnWorkstation,
    ::testing::Values(KindCase{"Shell", RequesterKind::Shell, 0, 0x0001, 0, 1},
                      KindCase{"Vlm", RequesterKind::Vlm, 0, 0xC000, 0, 9},
                      KindCase{"Both", RequesterKind::Both, 0, 0xC002, 0, 9},
                      // Without the probe the shell lookup runs and yields shell ID 1.
                      KindCase{"BothNoProbe", RequesterKind::BothNoProbe, 0, 0x8001, 0, 1},
                      KindCase{"None", RequesterKind::None, CC_NO_REQUESTER, 0, CC_NO_REQUESTER,
                               0}),
    [](const auto& info) { return info.param.name; });

// Get object ID (23/53) gathered from three fragments: found and not found.
TEST(OnWorkstationShell, GatheredRequestAndServerCompletion) {
    nwtest::reset_library_state();
    nwtest::InstalledWorkstation station(nwtest::demo_like_world(RequesterKind::Shell));
    ASSERT_EQ(NWCALLSINIT(FAR_NULL, FAR_NULL), CC_SUCCESS);
    for (const std::string name : {"ALICE", "NOBODY"}) {
        SCOPED_TRACE(name);
        const uint8_t length = static_cast<uint8_t>(name.size());
        // The length counts the subfunction, two type bytes, the name's length byte and the name:
        // 4 + 5 = 9 for ALICE, although these bytes lie in three fragments.
        const uint8_t head[3] = {0x00, static_cast<uint8_t>(4 + length), 0x35};
        const uint8_t type_and_length[3] = {0x00, 0x01, length};
        const RequestFragment req[3] = {{toFarPointer(head), 3},
                                        {toFarPointer(type_and_length), 3},
                                        {toFarPointer(name.data()), length}};
        uint8_t id[4] = {}, type[2] = {}, found[48] = {};
        const RequestFragment replies[3] = {{toFarPointer(id), 4},
                                            {toFarPointer(type), 2},
                                            {toFarPointer(found), 48}};
        const uint16_t cc = NWREQUEST(1, 0x17, 3, toFarPointer(req), 3, toFarPointer(replies));
        if (name == "NOBODY") {
            // The server's completion code 0xFC arrives in the low byte, under 0x89.
            EXPECT_EQ(cc, 0x89FC);
            continue;
        }
        EXPECT_EQ(cc, CC_SUCCESS);
        EXPECT_EQ(type[0], 0x00);
        EXPECT_EQ(type[1], 0x01);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(found)), "ALICE");
    }
    nwtest::reset_library_state();
}

TEST(OnWorkstationDos, CountryDecidesTheLeadByteRanges) {
    for (const uint16_t country : {81, 1}) {
        // Each pass needs a fresh library, so that init reads the new country instead of keeping
        // the previous pass's result.
        nwtest::reset_library_state();
        nwworld::World world = nwtest::demo_like_world(RequesterKind::Shell);
        world.country = country;
        nwtest::InstalledWorkstation station(std::move(world));
        EXPECT_EQ(NWCALLSINIT(FAR_NULL, FAR_NULL), CC_SUCCESS);
        // Pairs of first and last lead byte, closed by a zero pair: 81 gives 0x81-0x9F and
        // 0xE0-0xFC, and country 1 has no ranges at all.
        const Bytes expected =
            country == 81 ? Bytes{0x81, 0x9F, 0xE0, 0xFC, 0, 0} : Bytes{0, 0, 0, 0, 0, 0};
        EXPECT_EQ(Bytes(NWCallsDBCSVector, NWCallsDBCSVector + 6), expected) << country;
    }
    nwtest::reset_library_state();
    nwworld::World failing = nwtest::demo_like_world(RequesterKind::Shell);
    failing.country_fails = true;
    nwtest::InstalledWorkstation station(std::move(failing));
    EXPECT_EQ(NWCALLSINIT(FAR_NULL, FAR_NULL), CC_COUNTRY_INFO_FAILED);
    // A failed init must not pass for a finished one: the second call reports the same error and
    // the state stays 0.
    EXPECT_EQ(NWCALLSINIT(FAR_NULL, FAR_NULL), CC_COUNTRY_INFO_FAILED);
    EXPECT_EQ(_NWGETNWCALLSSTATE(), 0);
    nwtest::reset_library_state();
}

}  // namespace
