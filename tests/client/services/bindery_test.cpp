// Bindery calls: the exact request bytes and where the reply lands.
#include <gtest/gtest.h>

#include "client/nwclient.h"
#include "tests/support/scripted_requester.h"

namespace nwtest {
namespace {

using SetCall = uint16_t (*)(uint16_t, FarPointer, uint16_t, FarPointer, FarPointer, uint16_t);

// The add and delete calls share one request layout and differ only in the subfunction byte, so
// one table drives both. Each pair runs through the shell with handle 1 and through the VLM
// requester with handle 9, and the bytes must come out the same.
TEST(BinderySetCalls, SendTheStagedHeadThenTheCallersStrings) {
    struct Case {
        Route route;
        uint16_t handle;
        SetCall call;
        uint8_t subfunction;
    };
    const Case cases[] = {
        {Route::Shell, 1, NWADDOBJECTTOSET, 0x41},
        {Route::Shell, 1, NWDELETEOBJECTFROMSET, 0x42},
        {Route::Vlm, 9, NWADDOBJECTTOSET, 0x41},
        {Route::Vlm, 9, NWDELETEOBJECTFROMSET, 0x42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subfunction);
        ScriptedRequester req(c.route);
        ASSERT_EQ(c.call(c.handle, toFarPointer("PQ1"), OBJ_TYPE_PRINT_QUEUE,
                         toFarPointer("Q_SERVERS"), toFarPointer("ALICE"), OBJ_TYPE_USER),
                  CC_SUCCESS);
        ASSERT_EQ(req.requests.size(), 1u);
        EXPECT_EQ(req.requests[0].function, 0x17);
        // The leading word is the length, high byte first, and does not count itself: 0x0019 is
        // 25, made of 1 subfunction, 2 type, 1 + 3 for PQ1, 1 + 9 for Q_SERVERS, 2 type and 1 + 5
        // for ALICE.
        EXPECT_EQ(req.requests[0].bytes, concat({{0x00, 0x19, c.subfunction, 0x00, 0x03, 0x03},
                                                 text("PQ1"),
                                                 {0x09},
                                                 text("Q_SERVERS"),
                                                 {0x00, 0x01, 0x05},
                                                 text("ALICE")}));
        if (c.route == Route::Vlm) {
            // The first fragment is the staged head: 6 fixed bytes, the 3 of PQ1 and the length
            // byte of the set name, so 10. The set name goes as its own fragment, then the second
            // type with its length byte, then the member name.
            EXPECT_EQ(req.requests[0].fragment_lengths, (std::vector<uint16_t>{10, 9, 3, 5}));
        }
    }
}

// The object name is copied into the staged head, so its length is limited: 49 characters pass and
// 50 are refused.
TEST(BinderySetCalls, RefuseAnObjectNameLongerThanTheStagingAreaBeforeSending) {
    ScriptedRequester req(Route::Shell);
    const std::string fits(49, 'Q');
    const std::string tooLong(50, 'Q');
    EXPECT_EQ(NWADDOBJECTTOSET(1, toFarPointer(tooLong.c_str()), OBJ_TYPE_PRINT_QUEUE,
                               toFarPointer("Q_SERVERS"), toFarPointer("ALICE"), OBJ_TYPE_USER),
              CC_BAD_PARAMETER);
    EXPECT_TRUE(req.requests.empty());

    // The same requester is used again, so the count of one below also shows that the refused call
    // left no request behind.
    ASSERT_EQ(NWDELETEOBJECTFROMSET(1, toFarPointer(fits.c_str()), OBJ_TYPE_PRINT_QUEUE,
                                    toFarPointer("Q"), toFarPointer(""), OBJ_TYPE_USER),
              CC_SUCCESS);
    ASSERT_EQ(req.requests.size(), 1u);
    // The 8 stands for the subfunction, two type words and three length bytes, giving 58 in total.
    // An empty member name still sends its zero length byte.
    EXPECT_EQ(req.requests[0].bytes, concat({{0x00, 49 + 1 + 0 + 8, 0x42, 0x00, 0x03, 49},
                                             text(fits),
                                             {0x01},
                                             text("Q"),
                                             {0x00, 0x01, 0x00}}));
}

TEST(BinderySetCalls, ReturnTheServersRefusal) {
    ScriptedRequester req(Route::Shell);
    // The server's completion code 0xE9 becomes the low byte of the result, under 0x89.
    req.replies.push_back({0xE9, {}});
    EXPECT_EQ(NWADDOBJECTTOSET(1, toFarPointer("PQ1"), OBJ_TYPE_PRINT_QUEUE,
                               toFarPointer("Q_SERVERS"), toFarPointer("ALICE"), OBJ_TYPE_USER),
              0x89E9);
}

TEST(BinderyGetObjectID, SendsTheNameAsGivenAndKeepsTheIDInWireOrder) {
    struct Case {
        const char* name;
        Bytes request;
    };
    // The lower-case case guards against folding the name to upper case. The empty name gives
    // length 4: subfunction, type word and a zero length byte.
    const Case cases[] = {
        {"PQ1", concat({{0x00, 0x07, 0x35, 0x00, 0x03, 0x03}, text("PQ1")})},
        {"pq1", concat({{0x00, 0x07, 0x35, 0x00, 0x03, 0x03}, text("pq1")})},
        {"", {0x00, 0x04, 0x35, 0x00, 0x03, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRequester req(Route::Vlm);
        // The reply is the ID (4 bytes), the type (2) and the name padded with zeros to 48, hence
        // 54.
        Bytes reply = concat({{0x12, 0x34, 0x56, 0x78, 0x00, 0x03}, text("PQ1")});
        reply.resize(54, 0);
        req.replies.push_back({0, reply});
        uint32_t id = 0;
        ASSERT_EQ(NWGETOBJECTID(9, toFarPointer(c.name), OBJ_TYPE_PRINT_QUEUE, toFarPointer(&id)),
                  CC_SUCCESS);
        ASSERT_EQ(req.requests.size(), 1u);
        EXPECT_EQ(req.requests[0].bytes, c.request);
        // The name is a separate fragment even when empty, where the expected lengths are 6 and 0.
        EXPECT_EQ(req.requests[0].fragment_lengths,
                  (std::vector<uint16_t>{6, static_cast<uint16_t>(c.request.size() - 6)}));
        // Comparing the bytes in memory, not the integer, shows that no swap took place, whatever
        // the byte order of the host.
        EXPECT_EQ(bytes_of(id), (Bytes{0x12, 0x34, 0x56, 0x78}));
    }
}

TEST(BinderyGetObjectID, ReturnsTheServersRefusal) {
    ScriptedRequester req(Route::Shell);
    req.replies.push_back({0xFC, {}});
    uint32_t id = 0;
    EXPECT_EQ(NWGETOBJECTID(1, toFarPointer("NOPE"), OBJ_TYPE_PRINT_QUEUE, toFarPointer(&id)),
              0x89FC);
}

}  // namespace
}  // namespace nwtest
