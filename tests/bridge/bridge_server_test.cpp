// The host end of the link serving the workstation to DOS memory that is
// reached only through READ and WRITE frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/bridge/fake_dos.h"
#include "tests/support/test_world.h"
#include "world/station.h"
#include "world/world_keeping.h"
#include "world/world_lock.h"

namespace {

using bridge::AbortReason;
using bridge::AnswerStatus;
using bridge::CallKind;
using bridge::FrameType;
using nwtest::carry;
using nwtest::FakeDos;
using nwtest::regs;
using namespace std::chrono_literals;

// Starts from the default registers and changes AX alone; callers set whatever else their call
// takes afterwards.
port::Registers ax_regs(uint16_t ax) {
    port::Registers r = regs();
    r.ax = ax;
    return r;
}

// Both buffers lie in segment 1234h: the request at linear 12350h, the reply at 12540h. The gap is
// 1F0h = 496 bytes, so a longer request would run into the reply buffer.
constexpr port::FarPtr kRequest{0x0010, 0x1234};
constexpr port::FarPtr kReply{0x0200, 0x1234};

// Builds the body of a function 23 request: a length word, high byte first, then the subfunction,
// then its parameters. The length counts the subfunction byte but not itself: nw23(0x11) gives 00
// 01 11, and a four-byte queue ID after 6Fh gives 00 05 6F and the ID.
std::vector<uint8_t> nw23(uint8_t subfunction, std::vector<uint8_t> parameters = {}) {
    const auto length = static_cast<uint16_t>(parameters.size() + 1);
    std::vector<uint8_t> out{static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                             subfunction};
    for (uint8_t b : parameters) out.push_back(b);
    return out;
}

// An NCP request through the shell's F2h with the request and reply in DOS memory.
FakeDos::Answer shell_ncp(FakeDos& dos, uint8_t function, const std::vector<uint8_t>& request,
                          uint16_t reply_size, port::FarPtr at = kRequest) {
    // Selects connection 1 for the F2h call that follows. This is a call of its own, so one use of
    // the helper adds two to the session's call count, and the tests that check the count rely on
    // that.
    port::Registers r = regs();
    r.ax = 0xF000;
    r.dx = 1;
    EXPECT_EQ(dos.int21(r).status, AnswerStatus::Done);
    dos.put(at, request);
    r = regs();
    // The NCP function goes into AL: function 23 makes AX F217h. DS:SI and CX describe the
    // request, ES:DI and DX the reply buffer. On return AL holds the completion code, which is why
    // callers mask the answer's AX with FFh.
    r.ax = static_cast<uint16_t>(0xF200 | function);
    r.ds = at.segment;
    r.si = at.offset;
    r.cx = static_cast<uint16_t>(request.size());
    r.es = kReply.segment;
    r.di = kReply.offset;
    r.dx = reply_size;
    return dos.int21(r);
}

// The hello makes the host write its tables into the resident's area before it answers with the
// WELCOME. Later table queries can then be answered with a pointer into that area, without another
// transfer.
TEST(BridgeServer, HelloCopiesTheShellTablesIntoTheResidentArea) {
    FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
    ASSERT_EQ(dos.hello(), 0);
    EXPECT_GE(dos.welcome_writes, 1u) << "the welcome counts the writes before it";
    port::Registers r = regs();
    // EF03h asks for the connection table and EF04h, below, for the server name table. Both answer
    // with a pointer in ES:SI, which has to fall inside the area given at hello.
    r.ax = 0xEF03;
    FakeDos::Answer conns = dos.int21(r);
    ASSERT_EQ(conns.status, AnswerStatus::Done);
    EXPECT_EQ(conns.regs.es, nwtest::kArea.segment);
    EXPECT_GE(conns.regs.si, nwtest::kArea.offset);
    const uint8_t* e = dos.at(port::FarPtr{conns.regs.si, conns.regs.es});
    EXPECT_EQ(e[0], 0xFF);
    EXPECT_EQ(e[23], 5);
    // The count covers this call alone. The entry just read must therefore be the copy the hello
    // left there.
    EXPECT_EQ(conns.writes, 0u) << "nothing changed since hello";

    r.ax = 0xEF04;
    FakeDos::Answer names = dos.int21(r);
    EXPECT_EQ(dos.get(port::FarPtr{names.regs.si, names.regs.es}, 4),
              (std::vector<uint8_t>{'F', 'S', '1', 0}));
    EXPECT_TRUE(dos.close().ok);
}

// Runs one session for each kind of requester and compares the bits the WELCOME brought. A world
// with both interfaces sets both bits, with or without the probe, and a world with none still
// accepts the hello but presents 0.
TEST(BridgeServer, WelcomeSaysWhichRequesterInterfacesToPresent) {
    struct Case {
        nwworld::RequesterKind kind;
        uint8_t presents;
    };
    const Case cases[] = {{nwworld::RequesterKind::Shell, bridge::kPresentsShell},
                          {nwworld::RequesterKind::Vlm, bridge::kPresentsVlm},
                          {nwworld::RequesterKind::Both,
                           bridge::kPresentsShell | bridge::kPresentsVlm},
                          {nwworld::RequesterKind::BothNoProbe,
                           bridge::kPresentsShell | bridge::kPresentsVlm},
                          {nwworld::RequesterKind::None, 0}};
    for (const Case& c : cases) {
        FakeDos dos(nwtest::demo_like_world(c.kind));
        ASSERT_EQ(dos.hello(), 0);
        EXPECT_EQ(dos.presents, c.presents) << static_cast<int>(c.kind);
    }
}

TEST(BridgeServer, ShellRequestReadsDosMemoryAndWritesOnlyTheReply) {
    FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
    ASSERT_EQ(dos.hello(), 0);
    // Fills well past the 128 bytes the request allows for its reply, so that a write beyond the
    // buffer shows up as a changed EEh.
    std::fill_n(dos.at(kReply), 600, 0xEE);
    FakeDos::Answer a = shell_ncp(dos, 23, nw23(0x11), 128);
    ASSERT_EQ(a.status, AnswerStatus::Done);
    // AH comes back as it was sent, while AL changes from the function number 17h to completion
    // code 0.
    EXPECT_EQ(a.regs.ax, 0xF200);
    EXPECT_FALSE(carry(a.regs));
    EXPECT_EQ(dos.get(kReply, 4), (std::vector<uint8_t>{'F', 'S', '1', 0}));
    // Offsets 0 to 127 belong to the reply buffer, so offset 128 is the first byte that must keep
    // its fill value.
    EXPECT_EQ(dos.at(kReply)[128], 0xEE) << "past the reply buffer";
    // The F000h call and the F217h call inside shell_ncp.
    EXPECT_EQ(dos.close().calls, 2u);
}

// The request sent along with its CALL: one round trip, no READ. A request
// sent from outside conventional memory is not taken.
TEST(BridgeServer, RequestSentWithTheCallNeedsNoRead) {
    // Makes the same request twice with the same registers, first with its bytes attached to the
    // CALL and then without them. The difference in the READ count shows that the attached copy
    // was used.
    FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
    ASSERT_EQ(dos.hello(), 0);
    port::Registers r = ax_regs(0xF000);
    r.dx = 1;
    ASSERT_EQ(dos.int21(r).status, AnswerStatus::Done);
    const std::vector<uint8_t> request = nw23(0x11);
    dos.put(kRequest, request);
    r = ax_regs(0xF217);
    r.ds = kRequest.segment;
    r.si = kRequest.offset;
    r.cx = static_cast<uint16_t>(request.size());
    r.es = kReply.segment;
    r.di = kReply.offset;
    r.dx = 128;
    // Each entry pairs a DOS address with the bytes found there. The address must be the one DS:SI
    // names, since that is the memory the host would otherwise ask for.
    dos.send_along = {{kRequest, request}};
    FakeDos::Answer a = dos.int21(r);
    ASSERT_EQ(a.status, AnswerStatus::Done);
    EXPECT_EQ(a.reads, 0u);
    EXPECT_EQ(dos.get(kReply, 4), (std::vector<uint8_t>{'F', 'S', '1', 0}));
    dos.send_along = {};
    // Attaching nothing this time leaves the host no way to get the request except by asking DOS
    // for it.
    EXPECT_GE(dos.int21(r).reads, 1u) << "without it the host reads the request";
}

// Two DOS machines on one world and one connection, served by one process:
// each is a station of its own, and the one whose link ends loses at once
// what it held, as a host program does once it has ended, and only that.
// A world on disk in a folder of its own whose queue PRINTQ_0 on FS1 has two
// jobs, removed at the end.
struct TwoJobWorld {
    // The process ID in the folder name keeps test processes running side by side apart. The
    // folder is cleared first, because an earlier process with the same ID may have left one
    // behind.
    explicit TwoJobWorld(const std::string& name)
        : dir(std::filesystem::temp_directory_path() /
              ("nwbridge-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        nwworld::World w = nwworld::demo_world();
        // Set before saving, so that the world is written to this folder. The demo world brings
        // the queue's first job, and job 2 is added to it below.
        w.dir = dir;
        fileserver::JobSpec second;
        second.number = 2;
        second.file = "files/FS1-PRINTQ_0-2";
        second.client = "BOB";
        second.contents = std::vector<uint8_t>(100, 'x');
        w.server("FS1")->add_job("PRINTQ_0", second);
        // A named object, so the lock is held through the save and released when the constructor
        // returns. The tests can then open the world without waiting for this process.
        nwworld::WorldLock lock = nwworld::lock_world(dir);
        nwworld::save_world(w);
    }
    // Tests declare the world before their FakeDos objects. Locals are destroyed in reverse order,
    // so the sessions are gone before their folder is.
    ~TwoJobWorld() { std::filesystem::remove_all(dir); }

    // The queue's ID, looked up by `dos`.
    std::vector<uint8_t> queue_id(FakeDos& dos) {
        // The lookup is the object type 0003h with its high byte first, a length byte and the
        // name: 00 03 08 and then PRINTQ_0. The ID is taken from the front of the reply and kept
        // as raw bytes, so it goes back into later requests in the same byte order.
        const std::string name = "PRINTQ_0";
        std::vector<uint8_t> lookup{0x00, 0x03, static_cast<uint8_t>(name.size())};
        lookup.insert(lookup.end(), name.begin(), name.end());
        EXPECT_EQ(shell_ncp(dos, 23, nw23(0x35, lookup), 54).regs.ax & 0xFF, 0);
        return dos.get(kReply, 4);
    }
    // `dos` attaches to the queue and takes the next job into service.
    static void take_a_job(FakeDos& dos, const std::vector<uint8_t>& id) {
        // Attaching has to come first, because a station can service jobs only as a server of the
        // queue. The ASSERTs return from this helper alone; a test that calls it carries on after
        // a failure here.
        ASSERT_EQ(shell_ncp(dos, 23, nw23(0x6F, id), 0).regs.ax & 0xFF, 0) << "attach";
        std::vector<uint8_t> service = id;
        service.insert(service.end(), {0xFF, 0xFF});
        ASSERT_EQ(shell_ncp(dos, 23, nw23(0x7C, service), 128).regs.ax & 0xFF, 0) << "service";
    }
    // The stations that have a job in service, and those attached.
    std::vector<std::string> serving() const {
        // Works on the state queue() reads from disk, so it shows what the hosts have saved and
        // not what a session holds in memory. The result follows the order of the jobs in the
        // queue.
        std::vector<std::string> out;
        for (const auto& job : queue().jobs)
            if (job.serviced_by) out.push_back(job.station);
        return out;
    }
    std::vector<std::string> attached() const {
        std::vector<std::string> out;
        for (const auto& a : queue().attached) out.push_back(a.station);
        return out;
    }
    // Opens the world again on each call, so repeated calls see changes made in between. The state
    // is returned by value because the world it comes from is gone when the function returns.
    // Index 0 takes PRINTQ_0 to be the server's first queue, and at() throws if there is none.
    fileserver::QueueState queue() const {
        return nwworld::open_world(dir).server("FS1")->queues().at(0);
    }

    std::filesystem::path dir;
};

// Two sessions share one saved world and each takes one of its two jobs. Closing the first must
// undo that station's attachment and service, and leave the second station's alone.
TEST(BridgeServer, AMachineWhoseLinkEndsLosesWhatItHeldAndOnlyThat) {
    TwoJobWorld world("two");
    FakeDos one(nwworld::open_world(world.dir)), two(nwworld::open_world(world.dir));
    // The last argument is the station number. The two must differ, since the queue records its
    // servers and jobs by station, and the checks below tell them apart by it.
    ASSERT_EQ(one.hello(1024, nwtest::kArea, nwtest::kToken, 1), 0);
    ASSERT_EQ(two.hello(1024, nwtest::kArea, nwtest::kToken, 2), 0);
    // One lookup serves both machines, because the ID belongs to the queue in the shared world and
    // not to a session.
    const std::vector<uint8_t> id = world.queue_id(one);
    for (FakeDos* dos : {&one, &two}) TwoJobWorld::take_a_job(*dos, id);
    one.close();

    // Still two jobs: ending the link gives the job back to the queue instead of deleting it.
    ASSERT_EQ(world.queue().jobs.size(), 2u);
    const std::vector<std::string> kept{nwworld::served_station(2)};
    EXPECT_EQ(world.serving(), kept)
        << "the first machine's job is back in the queue, the second's kept";
    EXPECT_EQ(world.attached(), kept);
    two.close();
}

TEST(BridgeServer, AStationSilentPastTheWatchdogLosesItsJobOneSendingKeepalivesGoesOn) {
    TwoJobWorld world("watchdog");
    // Kept short because the test really waits for it. It is separate from the 5 s passed before
    // it, which limits how long the host waits for a frame within an exchange.
    constexpr auto watchdog = 1s;
    FakeDos one(nwworld::open_world(world.dir), 5s, watchdog);
    FakeDos two(nwworld::open_world(world.dir), 5s, watchdog);
    ASSERT_EQ(one.hello(1024, nwtest::kArea, nwtest::kToken, 1), 0);
    ASSERT_EQ(two.hello(1024, nwtest::kArea, nwtest::kToken, 2), 0);
    const std::vector<uint8_t> id = world.queue_id(one);
    for (FakeDos* dos : {&one, &two}) TwoJobWorld::take_a_job(*dos, id);

    // One falls silent mid-job, its link still open (a DOSBox that hangs or
    // was killed), though a forger sends keepalives in its name, a replayed
    // one and one signed with another key: they are not heard. Two waits
    // with keepalives for twice the watchdog.
    const unsigned heard_before = one.heard;
    const auto silent_from = std::chrono::steady_clock::now();
    const std::vector<std::string> kept{nwworld::served_station(2)};
    std::optional<std::chrono::steady_clock::duration> back;
    // Signed with the right key, but under frame number 1, which this session has already used.
    // The number is the reason it must not count as a sign of life.
    const std::vector<uint8_t> replayed = one.signed_frame(FrameType::Keepalive, {}, 1);
    // The opposite case: frame number 999 is still unused, so only the signature, made with
    // another key, can give the frame away.
    const std::vector<uint8_t> forged =
        bridge::encode_frame(FrameType::Keepalive,
                             bridge::sign_payload(bridge::token_key("0000000000000000"),
                                                  FrameType::Keepalive, {}, 999));
    // Lasts 2 s, with a keepalive from the second machine about every 100 ms. That is far inside
    // the 1 s watchdog, while the first machine has time to run past it.
    while (std::chrono::steady_clock::now() - silent_from < 2 * watchdog) {
        // Only well before one can have been switched off and its link closed.
        if (std::chrono::steady_clock::now() - silent_from < watchdog / 2.0) {
            // Sent during the first half second only. If either frame counted as heard, the first
            // station's silence would start again from that moment.
            one.send_raw(replayed);
            one.send_raw(forged);
        }
        ASSERT_TRUE(two.keepalive());
        // Keeps the first moment at which only station 2 is serving; later rounds leave it alone.
        // Until the watchdog acts both stations are listed, so the comparison fails.
        if (!back && world.serving() == kept) back = std::chrono::steady_clock::now() - silent_from;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(back) << "the silent station's job is still in service";
    // Allows one second beyond the watchdog for the host to notice the silence and save the world,
    // and for the polling loop to see it.
    EXPECT_LE(*back, watchdog + 1s);
    EXPECT_EQ(world.attached(), kept);
    EXPECT_NE(one.host_log().find("station 1 silent for 1 s: switched off"), std::string::npos)
        << one.host_log();

    // Two was never switched off: its calls are served and its job kept.
    port::Registers r = regs();
    r.ax = 0xDC00;
    // A served call shows that the session itself is still alive. The job list alone could not
    // tell that from a host that had merely left the job in place.
    EXPECT_EQ(two.int21(r).status, AnswerStatus::Done);
    EXPECT_EQ(world.serving(), kept);
    const bridge::ServeResult first = one.close();
    // The two results must differ: the first session reports that silence ended it, the second
    // closes normally and leaves an empty log.
    EXPECT_TRUE(first.silenced);
    EXPECT_GE(first.dropped, 2u) << "the forged keepalives";
    EXPECT_EQ(one.heard, heard_before) << "a forged keepalive was heard";
    const bridge::ServeResult second = two.close();
    EXPECT_FALSE(second.silenced);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(two.host_log(), "");
}

TEST(BridgeServer, VlmRequesterAnswersThroughTheFarCall) {
    FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Vlm));
    ASSERT_EQ(dos.hello(), 0);
    port::Registers r = regs();
    // The VLM's presence query, sent as INT 2Fh. The answer AX = 0 means that the interface is
    // there.
    r.ax = 0x7A20;
    FakeDos::Answer query = dos.call(CallKind::Int2f, r);
    ASSERT_EQ(query.status, AnswerStatus::Done);
    EXPECT_EQ(query.regs.ax, 0);

    // One request fragment and one reply fragment, the lists in DOS memory too.
    const std::vector<uint8_t> request = nw23(0x11);
    dos.put(kRequest, request);
    const port::FarPtr lists{0x0100, 0x2000};
    // Two list entries of six bytes each: offset, segment and length, low bytes first. 10 00 34 12
    // 03 00 is the request at 1234:0010 with 3 bytes, and 00 02 34 12 80 00 is the reply at
    // 1234:0200 with 128 bytes.
    dos.put(lists, {0x10, 0x00, 0x34, 0x12, static_cast<uint8_t>(request.size()), 0, 0x00, 0x02,
                    0x34, 0x12, 128, 0});
    r = regs();
    r.ax = 23;
    r.cx = 9;
    r.ds = lists.segment;
    r.si = lists.offset;
    // BX counts the request fragments at DS:SI and DX the reply fragments at ES:DI. Each list has
    // one entry, so the reply list starts 6 bytes after the request list.
    r.bx = 1;
    r.es = lists.segment;
    r.di = static_cast<uint16_t>(lists.offset + 6);
    r.dx = 1;
    // The last two arguments are the module, 20h, and the function within it, 6, which the far
    // call takes besides its registers.
    FakeDos::Answer a = dos.call(CallKind::FarCall, r, 0x20, 6);
    ASSERT_EQ(a.status, AnswerStatus::Done);
    EXPECT_EQ(a.regs.ax, 0);
    EXPECT_GE(a.reads, 2u) << "the lists and the request, read on demand";
    EXPECT_EQ(dos.get(kReply, 4), (std::vector<uint8_t>{'F', 'S', '1', 0}));

    // The lists and the request sent along, as NWLINK sends them: one round trip.
    std::fill_n(dos.at(kReply), 4, 0);
    const port::FarPtr reply_list{r.di, r.es};
    // All three pieces are needed for a call without a READ: the request list, the request it
    // points to and the reply list. The reply was cleared just before, so finding FS1 again shows
    // that this call wrote it.
    dos.send_along = {{lists, dos.get(lists, 6)}, {kRequest, request},
                      {reply_list, dos.get(reply_list, 6)}};
    a = dos.call(CallKind::FarCall, r, 0x20, 6);
    ASSERT_EQ(a.status, AnswerStatus::Done);
    EXPECT_EQ(a.regs.ax, 0);
    EXPECT_EQ(a.reads, 0u);
    EXPECT_EQ(dos.get(kReply, 4), (std::vector<uint8_t>{'F', 'S', '1', 0}));
}

// Follows a job's file from the queue to DOS memory: take the job, turn its file handle into a DOS
// handle, read through that handle, then let the program exit and find the handle closed.
TEST(BridgeServer, NetworkFileReadsLargerThanOneFrameArriveWhole) {
    nwworld::World world = nwtest::demo_like_world(nwworld::RequesterKind::Shell);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("nwbridge-job-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<uint8_t> bytes(9000);
    // The second term breaks the pattern's repetition. i * 7 alone has the same low byte every 256
    // positions, but byte 0 is 0 and byte 256 is 1793 mod 256 = 1, so a block written 256 bytes
    // off is noticed.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the server gets to read the file.
    std::ofstream(dir / "job", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    fileserver::JobSpec job;
    job.number = 1;
    job.file = dir / "job";
    job.description = "test job";
    job.client = "BOB";
    world.server("FS1")->add_job("PRINTQ_0", job);

    // The world is moved into the session, so the job had to be added before this point.
    FakeDos dos(std::move(world));
    ASSERT_EQ(dos.hello(), 0);
    const std::string name = "PRINTQ_0";
    std::vector<uint8_t> lookup{0x00, 0x03, static_cast<uint8_t>(name.size())};
    for (char c : name) lookup.push_back(static_cast<uint8_t>(c));
    ASSERT_EQ(shell_ncp(dos, 23, nw23(0x35, lookup), 54).regs.ax & 0xFF, 0);
    const std::vector<uint8_t> queue = dos.get(kReply, 4);
    ASSERT_EQ(shell_ncp(dos, 23, nw23(0x6F, queue), 0).regs.ax & 0xFF, 0);
    std::vector<uint8_t> service = queue;
    service.push_back(0xFF);
    service.push_back(0xFF);
    ASSERT_EQ(shell_ncp(dos, 23, nw23(0x7C, service), 78).regs.ax & 0xFF, 0);
    // The job's file handle, four bytes at offset 62 of the service reply. The 78 bytes asked for
    // reach past its end at offset 66.
    const std::vector<uint8_t> h4 = dos.get(port::far_add(kReply, 62), 4);
    // The record wants a word in front of the four handle bytes: their first word, low byte first,
    // plus one. Handle bytes 05 00 give 6, stored as 06 00; FFFFh would wrap to 0.
    const auto w0 = static_cast<uint16_t>((h4[0] | h4[1] << 8) + 1);
    std::vector<uint8_t> record{
        1,     0x13, static_cast<uint8_t>(w0), static_cast<uint8_t>(w0 >> 8), h4[0], h4[1],
        h4[2], h4[3]};
    // Appends the file size as four bytes, low byte first: 9000 is 2328h, so 28 23 00 00.
    for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(bytes.size() >> (8 * i)));
    dos.put(kRequest, record);
    port::Registers r = regs();
    // B4h takes the record at DS:SI and returns a DOS handle in AX. The reads below pass that
    // handle in BX.
    r.ax = 0xB400;
    r.ds = kRequest.segment;
    r.si = kRequest.offset;
    FakeDos::Answer opened = dos.int21(r);
    ASSERT_FALSE(carry(opened.regs));

    // Asked for more than the file holds: only what arrived is written, and
    // the buffer is never read from DOS.
    const port::FarPtr buffer{0x0000, 0x3000};
    std::fill_n(dos.at(buffer), 9500, 0xEE);
    // INT 21h 3Fh: `count` bytes of the opened file into the buffer.
    auto read_call = [&](uint16_t count) {
        // Builds the registers afresh for each read. The handle comes from `opened`, so the same
        // lambda can try the handle again after the program's exit.
        port::Registers call = regs();
        call.ax = 0x3F00;
        call.bx = opened.regs.ax;
        call.cx = count;
        call.ds = buffer.segment;
        call.dx = buffer.offset;
        return call;
    };
    FakeDos::Answer read = dos.int21(read_call(9500));
    ASSERT_EQ(read.status, AnswerStatus::Done);
    EXPECT_FALSE(carry(read.regs));
    EXPECT_EQ(read.regs.ax, 9000);
    // 9000 bytes do not fit in one frame, so the data has to arrive in several WRITEs and be put
    // together correctly in DOS memory.
    EXPECT_GE(read.writes, 3u);
    EXPECT_EQ(read.writes_announced, read.writes) << "the answer counts the call's writes";
    EXPECT_EQ(read.carried, 0u) << "over a byte stream every change goes as a WRITE";
    EXPECT_EQ(read.reads, 0u);
    EXPECT_EQ(dos.get(buffer, 9000), bytes);
    // The read asked for 9500 bytes and the file has 9000. The remaining 500 bytes of the buffer
    // must keep their fill value.
    EXPECT_EQ(dos.get(port::far_add(buffer, 9000), 500), std::vector<uint8_t>(500, 0xEE));

    // The program ends without closing it: DOS's exit closes it on the server,
    // and the handle is no longer one the link serves.
    r = regs();
    // DOS's terminate call, sent while the handle is still open.
    r.ax = 0x4C00;
    EXPECT_EQ(dos.int21(r).status, AnswerStatus::Done);
    r = read_call(10);
    FakeDos::Answer stale = dos.int21(r);
    EXPECT_TRUE(carry(stale.regs));
    EXPECT_EQ(stale.regs.ax, 6) << "invalid handle";
    // Changes AX only; the old handle left in BX plays no part in this call.
    r.ax = 0xDC00;
    EXPECT_EQ(dos.int21(r).status, AnswerStatus::Done) << "the link serves on after an exit";
    EXPECT_TRUE(dos.close().ok);
    std::filesystem::remove_all(dir);
}

TEST(BridgeServer, MemoryOutsideConventionalMemoryFailsTheCall) {
    struct Case {
        const char* what;
        port::FarPtr at;
    };
    // A000:0000 is linear A0000h, the first byte above 640 KiB. FFFF:0010 is 100000h, exactly 1
    // MiB. 1000:FFFE starts in conventional memory, but the 3-byte request would use offsets FFFEh
    // and FFFFh and then wrap to 0.
    const Case cases[] = {{"video memory", {0x0000, 0xA000}},
                          {"high memory", {0x0010, 0xFFFF}},
                          {"offset wrapping its segment", {0xFFFE, 0x1000}}};
    for (const Case& c : cases) {
        FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
        ASSERT_EQ(dos.hello(), 0);
        port::Registers r = ax_regs(0xF000);
        r.dx = 1;
        dos.int21(r);
        r = ax_regs(0xF217);
        r.ds = c.at.segment;
        r.si = c.at.offset;
        r.cx = 3;
        r.es = kReply.segment;
        r.di = kReply.offset;
        r.dx = 10;
        FakeDos::Answer a = dos.int21(r);
        EXPECT_EQ(a.status, AnswerStatus::Failed) << c.what;
        // The range is checked before anything is asked of DOS, so the failed call sends no READ
        // at all.
        EXPECT_EQ(a.reads, 0u) << c.what;
        EXPECT_NE(dos.host_log().find("outside conventional memory"), std::string::npos)
            << c.what << ": " << dos.host_log();
        // A bad pointer costs that one call; the session goes on.
        EXPECT_EQ(dos.int21(ax_regs(0xDC00)).status, AnswerStatus::Done) << c.what;
    }
}

TEST(BridgeServer, BadFramesAndSilenceFromDosGetAFailureAnswer) {
    // 300 ms is how long the host waits for a frame it expects. Several cases below run into that
    // limit on purpose.
    FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell), 300ms);
    ASSERT_EQ(dos.hello(), 0);

    // A CALL whose check is wrong, then a frame that is not a call.
    bridge::Call call{CallKind::Int21, ax_regs(0xDC00), {}};
    std::vector<uint8_t> frame =
        bridge::encode_frame(bridge::FrameType::Call, bridge::call_payload(call));
    // Inverts the last byte of the encoded frame, so the contents are intact but the check no
    // longer matches.
    frame.back() ^= 0xFF;
    struct Case {
        std::function<void()> send;
        const char* logged;
    };
    const Case cases[] = {
        {[&] { dos.send_raw(frame); }, "frame check does not match"},
        {[&] { dos.link->send(bridge::FrameType::Data, {}); }, "not a call"},
    };
    for (const Case& c : cases) {
        c.send();
        bridge::LinkChannel::Received in = dos.link->receive(2s);
        ASSERT_EQ(in.status, bridge::LinkChannel::Status::Ok) << c.logged;
        EXPECT_EQ(in.frame.type, bridge::FrameType::Answer) << c.logged;
        EXPECT_EQ(in.frame.payload[0], 1) << c.logged;
        // The second byte of an ANSWER is the sequence number of its call. These frames supplied
        // no usable one, so the host sends FFh.
        EXPECT_EQ(in.frame.payload[1], 0xFF) << "no call to pair it with: " << c.logged;
        EXPECT_NE(dos.host_log().find(c.logged), std::string::npos) << dos.host_log();
    }
    EXPECT_EQ(dos.int21(ax_regs(0xDC00)).status, AnswerStatus::Done);

    // Answers to a READ that do not fit it.
    uint8_t last_tag = 0;
    struct Reply {
        const char* what;
        std::function<void(port::FarPtr, uint16_t)> send;
        const char* logged;
    };
    const Reply replies[] = {
        {"DATA one byte short",
         [&](port::FarPtr at, uint16_t n) {
             // A DATA payload is the READ's tag followed by the bytes asked for. The tag is right
             // here, but one byte is missing, and the host rejects the answer at once.
             std::vector<uint8_t> data{last_tag};
             for (uint8_t b : dos.get(at, n - 1u)) data.push_back(b);
             dos.link->send(bridge::FrameType::Data, data);
         },
         "unexpected answer"},
        {"DATA with another READ's tag only",
         [&](port::FarPtr at, uint16_t n) {
             // The length is right and the tag is not, so the host passes the frame over and keeps
             // waiting. That is why this case ends with the time limit and not with an unexpected
             // answer.
             std::vector<uint8_t> data{static_cast<uint8_t>(last_tag + 1)};
             for (uint8_t b : dos.get(at, n)) data.push_back(b);
             dos.link->send(bridge::FrameType::Data, data);
         },
         "no frame within the time limit"},
        {"ABORT",
         [&](port::FarPtr, uint16_t) {
             dos.link->send(bridge::FrameType::Abort, std::vector<uint8_t>{3});
         },
         "DOS gave up reading memory"},
        {"broken frame",
         [&](port::FarPtr, uint16_t) {
             // The start of a frame with nothing after it, so the host's wait for the rest runs
             // out.
             dos.send_raw({0xA5, 0x03, 0x01});
         },
         "frame cut short"},
    };
    for (const Reply& reply : replies) {
        // Returning false stops FakeDos from answering the READ itself. The tag has to be copied
        // before reply.send runs, because the replies build their payload from it.
        dos.on_read = [&](port::FarPtr at, uint16_t n) {
            last_tag = dos.last_read_tag;
            reply.send(at, n);
            return false;
        };
        // The same session goes through every case, so each failure must also leave the link in a
        // state where the next request reaches its READ.
        EXPECT_EQ(shell_ncp(dos, 23, nw23(0x11), 128).status, AnswerStatus::Failed) << reply.what;
        EXPECT_NE(dos.host_log().find(reply.logged), std::string::npos)
            << reply.what << ": " << dos.host_log();
    }

    // DOS leaves a READ unanswered: the host gives up after its time limit.
    dos.on_read = [](port::FarPtr, uint16_t) { return false; };
    // The bound of 5 s is far above the 300 ms limit. It catches a host that hangs without
    // depending on exact timing.
    const auto start = std::chrono::steady_clock::now();
    FakeDos::Answer a = shell_ncp(dos, 23, nw23(0x11), 128);
    EXPECT_EQ(a.status, AnswerStatus::Failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_NE(dos.host_log().find("no frame within the time limit"), std::string::npos)
        << dos.host_log();
    dos.on_read = nullptr;
    EXPECT_EQ(shell_ncp(dos, 23, nw23(0x11), 128).status, AnswerStatus::Done);
    EXPECT_TRUE(dos.close().ok);
}

// What a forger could send the host, or the network repeat: a CALL signed
// with another key, one under a frame number already used, a call before
// the last one: none is run or answered. The last call again is answered
// again from what was kept, not run; a KEEPALIVE is heard and not answered.
// With NWLOG the first dropped frame is said once, the rest only counted.
TEST(BridgeServer, ForgedRepeatedAndOldCallsAreNotRun) {
    ::setenv("NWLOG", "1", 1);
    // NWLOG is set before the session is created, so it is in the environment from the session's
    // start. The two calls below use up sequence numbers 1 and 2.
    FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
    ASSERT_EQ(dos.hello(), 0);
    ASSERT_EQ(dos.int21(ax_regs(0xDC00)).status, AnswerStatus::Done);
    ASSERT_EQ(dos.int21(ax_regs(0xDC00)).status, AnswerStatus::Done);
    // Builds the same harmless call under a chosen sequence number: 1 is older than the last call,
    // 2 repeats it and 3 is the next one due.
    const auto call = [](uint8_t sequence) {
        return bridge::call_payload({CallKind::Int21, ax_regs(0xDC00), {}, sequence});
    };
    const unsigned heard = dos.heard;
    // Frame number 100 is new and sequence 3 is due, so the wrong key is the one thing that keeps
    // this call from running.
    dos.send_raw(bridge::encode_frame(
        bridge::FrameType::Call,
        bridge::sign_payload(bridge::SipKey{1, 2}, bridge::FrameType::Call, call(3), 100)));
    // The key is right this time, but frame number 1 has been used already.
    dos.send_raw(dos.signed_frame(bridge::FrameType::Call, call(3), 1));
    // Sent through the link, which signs and numbers it properly. It passes the frame checks and
    // is turned down for its sequence number, since call 2 has been answered after it.
    ASSERT_TRUE(dos.link->send(bridge::FrameType::Call, call(1)));
    ASSERT_TRUE(dos.link->send(bridge::FrameType::Keepalive, {}));
    // None of the four frames may bring an answer. The next receive must find the link empty, or
    // the answer to call 2 below would be mistaken for another.
    EXPECT_EQ(dos.link->receive(300ms).status, bridge::FrameLink::Status::Timeout)
        << "something was answered";
    ASSERT_TRUE(dos.link->send(bridge::FrameType::Call, call(2)));
    const bridge::FrameLink::Received again = dos.link->receive(2s);
    ASSERT_EQ(again.frame.type, bridge::FrameType::Answer);
    EXPECT_EQ(again.frame.payload[1], 2) << "the kept answer of the last call";
    // Sequence 3 is still free, because neither of the earlier frames that carried it was run.
    EXPECT_EQ(dos.int21(ax_regs(0xDC00)).status, AnswerStatus::Done) << "call 3 is served";
    EXPECT_EQ(dos.heard, heard + 4) << "the old call, the keepalive, call 2 again and call 3";
    const bridge::ServeResult result = dos.close();
    ::unsetenv("NWLOG");
    // Calls 1, 2 and 3 were run. The repeated call 2 counts as replayed, and the three dropped are
    // the wrongly signed frame, the reused frame number and the old call, which was heard as well.
    EXPECT_EQ(result.calls, 3u);
    EXPECT_EQ(result.replayed, 1u);
    EXPECT_EQ(result.dropped, 3u);
    const std::string log = dos.host_log();
    // Searching again from one position further on finds a second occurrence, if there is one.
    const auto said = log.find("dropped a frame");
    EXPECT_NE(said, std::string::npos) << log;
    EXPECT_EQ(log.find("dropped a frame", said + 1), std::string::npos) << "said twice: " << log;
}

TEST(BridgeServer, LinkDroppingDuringACallEndsTheServeWithoutHanging) {
    FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
    ASSERT_EQ(dos.hello(), 0);
    port::Registers r = regs();
    r.ax = 0xF000;
    r.dx = 1;
    dos.int21(r);
    dos.put(kRequest, nw23(0x11));
    r = ax_regs(0xF217);
    r.cx = 3;
    r.dx = 128;
    r.ds = kRequest.segment;
    r.si = kRequest.offset;
    r.es = kReply.segment;
    r.di = kReply.offset;
    // The F000h call took sequence 1, so this one has to be 2 to be run.
    bridge::Call call{CallKind::Int21, r, {}, 2};
    // Sent straight through the link instead of dos.int21, so nothing answers the READ that comes
    // back. The host is then waiting in the middle of a call when the link is closed.
    ASSERT_TRUE(dos.link->send(bridge::FrameType::Call, bridge::call_payload(call)));
    EXPECT_EQ(dos.link->receive(2s).frame.type, bridge::FrameType::Read);
    const bridge::ServeResult result = dos.close();
    EXPECT_FALSE(result.ok);
    EXPECT_NE(dos.host_log().find("dropped during a call"), std::string::npos) << dos.host_log();
}

// How a session ends other than by its link closing between calls: DOS
// never says hello, its link is gone for the WELCOME, or, on a host serving
// several stations, the world's kill fault switches the station off in a
// call, which gets no answer.
TEST(BridgeServer, NoHelloOrAKillFaultEndsTheSessionWithAMessage) {
    {
        // Closes the link without having sent a single frame.
        FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
        const bridge::ServeResult result = dos.close();
        EXPECT_FALSE(result.welcomed);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(dos.host_log().find("the resident requester did not say hello"),
                  std::string::npos)
            << dos.host_log();
    }
    {
        // A hello, and the link gone for the WELCOME.
        FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
        // Comes before the hello, so the WELCOME already finds the link gone. Afterwards there
        // would be a race with the host's answer.
        dos.stop_taking();
        const bridge::Hello hello{bridge::kProtocolVersion, nwtest::kArea, 1024, 0, {1}};
        // Built by hand and signed with the right token's key, so the hello itself is acceptable
        // and only the WELCOME can fail.
        dos.send_raw(bridge::encode_frame(
            FrameType::Hello, bridge::sign_payload(bridge::token_key(nwtest::kToken),
                                                   FrameType::Hello, bridge::hello_payload(hello),
                                                   0)));
        const bridge::ServeResult result = dos.close();
        EXPECT_FALSE(result.welcomed);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(dos.host_log().find("the link was closed before the resident was welcomed"),
                  std::string::npos)
            << dos.host_log();
    }
    // The 0 ms passes no watchdog time, and the options callback makes the kill fault end the link
    // instead of the whole host process, so the test can go on to inspect the result.
    FakeDos dos(nwtest::world_killing_at_service(), 5s, 0ms, [](bridge::ServeOptions& o) { o.kill_ends_link = true; });
    ASSERT_EQ(dos.hello(), 0);
    EXPECT_FALSE(shell_ncp(dos, 23, nw23(0x11), 128).answered);
    const bridge::ServeResult result = dos.close();
    EXPECT_TRUE(result.switched_off);
    EXPECT_FALSE(result.ok);
    // The call in which the station was switched off is not counted.
    EXPECT_EQ(result.calls, 1u) << "the F000 before it";
    EXPECT_NE(dos.host_log().find("the world's kill fault switched station 1 off"),
              std::string::npos)
        << dos.host_log();
}

// Only what the resident forwards is served: DOS calls on host files, on
// handles the host never handed out, and calls of an interface the world's
// requester lacks get a DOS error without touching DOS memory or host files.
TEST(BridgeServer, RefusesEveryCallTheResidentDoesNotForward) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("nwbridge-refuse-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "SECRET.TXT") << "host bytes";
    const std::filesystem::path before = std::filesystem::current_path();
    // Host file calls would resolve SECRET.TXT against the current directory. Moving into the
    // folder puts a real file in reach, so a call that slipped through would leave a trace.
    std::filesystem::current_path(dir);

    const port::FarPtr name{0x0100, 0x0000};
    // The expected error is 1, invalid function, for calls the host does not take on, and 6,
    // invalid handle, for file calls on a handle it did not give out. Module and function matter
    // to the far call alone.
    struct Case {
        const char* what;
        nwworld::RequesterKind requester;
        CallKind kind;
        uint16_t ax, bx;
        uint16_t error;
        uint16_t module = 0, function = 0;
    };
    const Case cases[] = {
        {"create a host file", nwworld::RequesterKind::Both, CallKind::Int21, 0x3C00, 0, 1},
        {"open a host file", nwworld::RequesterKind::Both, CallKind::Int21, 0x3D02, 0, 1},
        {"delete a host file", nwworld::RequesterKind::Both, CallKind::Int21, 0x4100, 0, 1},
        {"run a program", nwworld::RequesterKind::Both, CallKind::Int21, 0x4B00, 0, 1},
        {"read the host's standard input", nwworld::RequesterKind::Both, CallKind::Int21, 0x3F00, 0,
         6},
        {"write the host's standard output", nwworld::RequesterKind::Both, CallKind::Int21, 0x4000,
         1, 6},
        {"read a handle never handed out", nwworld::RequesterKind::Both, CallKind::Int21, 0x3F00, 5,
         6},
        {"seek a handle never handed out", nwworld::RequesterKind::Both, CallKind::Int21, 0x4200, 5,
         6},
        {"close a handle never handed out", nwworld::RequesterKind::Both, CallKind::Int21, 0x3E00,
         7, 6},
        {"read a key", nwworld::RequesterKind::Both, CallKind::Int21, 0x0800, 0, 1},
        {"shell call without the shell", nwworld::RequesterKind::Vlm, CallKind::Int21, 0xDC00, 0,
         1},
        {"VLM query without the VLM", nwworld::RequesterKind::Shell, CallKind::Int2f, 0x7A20, 0, 1},
        {"another INT 2Fh", nwworld::RequesterKind::Both, CallKind::Int2f, 0x1600, 0, 1},
        {"far call without the VLM", nwworld::RequesterKind::Shell, CallKind::FarCall, 0x0000, 0, 1,
         0x20, 6},
    };
    for (const Case& c : cases) {
        FakeDos dos(nwtest::demo_like_world(c.requester));
        ASSERT_EQ(dos.hello(), 0) << c.what;
        dos.put(name, {'S', 'E', 'C', 'R', 'E', 'T', '.', 'T', 'X', 'T', 0});
        // One set of registers serves every case: DS:DX points at the file name and CX gives a
        // length of 10, so each call would have usable arguments if it were carried out.
        port::Registers r = regs();
        r.ax = c.ax;
        r.bx = c.bx;
        r.cx = 10;
        r.ds = name.segment;
        r.dx = name.offset;
        const FakeDos::Answer a = dos.call(c.kind, r, c.module, c.function);
        ASSERT_TRUE(a.answered) << c.what;
        // A refusal is a completed exchange whose registers carry a DOS error. Failed is kept for
        // calls the host could not complete.
        EXPECT_EQ(a.status, AnswerStatus::Done) << c.what;
        EXPECT_TRUE(carry(a.regs)) << c.what;
        EXPECT_EQ(a.regs.ax, c.error) << c.what;
        EXPECT_EQ(a.reads + a.writes, 0u) << c.what << ": DOS memory was reached";
        EXPECT_NE(dos.host_log().find("refused"), std::string::npos) << c.what;
        const bridge::ServeResult result = dos.close();
        // Refused calls have their own counter and are left out of the served ones.
        EXPECT_EQ(result.refused, 1u) << c.what;
        EXPECT_EQ(result.calls, 0u) << c.what;
    }
    // The working directory is restored before the folder is removed at the end.
    std::filesystem::current_path(before);
    std::ifstream secret(dir / "SECRET.TXT");
    std::string text;
    std::getline(secret, text);
    EXPECT_EQ(text, "host bytes");
    // SECRET.TXT must be the single entry; a second one would come from the create call.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1)
        << "a file was created in the host's working directory";
    std::filesystem::remove_all(dir);
}

// The requester area lies in the resident, in conventional or upper memory:
// one that reaches past 1 MiB, or wraps its segment, is refused at hello.
TEST(BridgeServer, HelloWithAnAreaPastOneMibOrWrappingIsRefused) {
    // With a length of 400h: FFFF:0010 starts at 1 MiB, and FFC0:0001 ends one byte past it. The
    // other three wrap their segment: FFF0h and FF00h clearly, and FC01h + 400h = 10001h by a
    // single byte.
    const port::FarPtr areas[] = {{0x0010, 0xFFFF}, {0x0001, 0xFFC0}, {0xFFF0, 0x9FFF},
                                  {0xFF00, 0x1000}, {0xFC01, 0x0000}};
    for (const port::FarPtr area : areas) {
        FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Both));
        EXPECT_EQ(dos.hello(1024, area), 1) << area.segment << ":" << area.offset;
        EXPECT_NE(dos.host_log().find("requester area lies past 1 MiB or wraps"),
                  std::string::npos)
            << dos.host_log();
        EXPECT_FALSE(dos.close().ok);
    }
}

// LOADHIGH puts the resident, its area with it, into upper memory: the area
// is served there, up to the last byte below 1 MiB, while a program's own
// memory in upper memory stays refused.
TEST(BridgeServer, AreaInUpperMemoryIsServed) {
    // The last area is the highest that fits: FFC00h + 400h = 100000h, so its final byte is
    // FFFFFh.
    const port::FarPtr areas[] = {{0x0000, 0xA000}, {0x0100, 0xD000}, {0x0000, 0xFFC0}};
    for (const port::FarPtr area : areas) {
        FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
        ASSERT_EQ(dos.hello(1024, area), 0) << area.segment << ":" << area.offset;
        port::Registers r = ax_regs(0xF000);
        r.dx = 1;
        EXPECT_EQ(dos.int21(r).status, AnswerStatus::Done);
        r = ax_regs(0xF217);
        // A program's request at D800:0000, also in upper memory. The area's place up there does
        // not open the region to a program's own buffers.
        r.ds = 0xD800;
        r.si = 0;
        r.cx = 3;
        r.es = kReply.segment;
        r.di = kReply.offset;
        r.dx = 10;
        FakeDos::Answer a = dos.int21(r);
        EXPECT_EQ(a.status, AnswerStatus::Failed);
        EXPECT_EQ(a.reads, 0u);
        EXPECT_NE(dos.host_log().find("outside conventional memory"), std::string::npos)
            << dos.host_log();
        EXPECT_EQ(dos.int21(ax_regs(0xDC00)).status, AnswerStatus::Done);
        EXPECT_TRUE(dos.close().ok) << dos.host_log();
    }
}

// NWLINK /U ends the session with a signed ABORT saying so: the host ends
// the station as a closed link and serves it no further; an ABORT of
// another reason between calls gives up nothing and the session goes on.
TEST(BridgeServer, UnloadedAbortEndsTheSession) {
    // The same steps run with both reasons, so the reason byte alone decides whether the call
    // after the ABORT gets an answer.
    const struct {
        AbortReason reason;
        bool ends;
    } cases[] = {{AbortReason::Unloaded, true}, {AbortReason::Timeout, false}};
    for (const auto& c : cases) {
        FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell), 300ms);
        ASSERT_EQ(dos.hello(), 0);
        ASSERT_EQ(dos.int21(ax_regs(0xDC00)).status, AnswerStatus::Done);
        const uint8_t reason = static_cast<uint8_t>(c.reason);
        ASSERT_TRUE(dos.link->send(bridge::FrameType::Abort, std::span(&reason, 1)));
        EXPECT_EQ(dos.int21(ax_regs(0xDC00)).answered, !c.ends) << int{reason};
        const bridge::ServeResult result = dos.close();
        // Both endings count as clean: an unload is a normal end of the session, and an ABORT
        // between calls is not recorded as a failed call.
        EXPECT_TRUE(result.ok) << int{reason} << ": " << dos.host_log();
        EXPECT_EQ(result.failed, 0u) << dos.host_log();
    }
}

TEST(BridgeServer, HelloWithoutTheBridgesTokenIsRefused) {
    const std::string token = nwtest::kToken;
    // Near misses beside the empty token: one character short, one too many, and the right length
    // with another last character. A comparison that stopped at the shorter length would accept
    // some of them.
    const std::string tokens[] = {"", token.substr(0, 31), token + "0",
                                  token.substr(0, 31) + "4", "5f0c83a1d94e27b6c0a8f3e1b2d47c95"};
    for (const std::string& t : tokens) {
        FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
        EXPECT_EQ(dos.hello(1024, nwtest::kArea, t), 1) << t;
        const bridge::ServeResult result = dos.close();
        EXPECT_TRUE(result.wrong_token) << t;
        EXPECT_NE(dos.host_log().find("without this bridge's token"), std::string::npos)
            << dos.host_log();
        // Searches for the first eight characters only, so a token written out in part is noticed
        // too.
        EXPECT_EQ(dos.host_log().find(token.substr(0, 8)), std::string::npos)
            << "the token was shown: " << dos.host_log();
    }
    // A second hello on a served link must prove it too; one that does not
    // is dropped, and the session goes on.
    FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
    ASSERT_EQ(dos.hello(), 0);
    // The result -1 stands for no answer at all, unlike the 1 of a first hello that is refused. On
    // a link already being served, the unproven hello is dropped in silence.
    EXPECT_EQ(dos.hello(1024, nwtest::kArea, "0000000000000000"), -1);
    EXPECT_EQ(dos.int21(ax_regs(0xDC00)).status, AnswerStatus::Done);
    EXPECT_EQ(dos.hello(), 0);
    EXPECT_EQ(dos.int21(ax_regs(0xDC00)).status, AnswerStatus::Done);
    EXPECT_EQ(dos.close().dropped, 1u);
}

// A second hello (NWLINK started again) must name the first one's area in
// the same version: one that does not is refused, the session goes on.
TEST(BridgeServer, SecondHelloUnlikeTheFirstIsRefusedAndTheSessionGoesOn) {
    struct Case {
        const char* what;
        uint16_t area_length;
        port::FarPtr area;
        uint16_t version;
    };
    // Each row changes one thing and keeps the others as in the first hello, so a refusal can be
    // put down to that one field.
    const Case cases[] = {
        {"another area", 1024, {0x0000, 0x8000}, bridge::kProtocolVersion},
        {"another length", 2048, nwtest::kArea, bridge::kProtocolVersion},
        {"another version", 1024, nwtest::kArea, 7},
    };
    for (const Case& c : cases) {
        FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
        ASSERT_EQ(dos.hello(), 0) << c.what;
        // This hello carries the right token, so it gets a refusal as its answer instead of being
        // dropped.
        EXPECT_EQ(dos.hello(c.area_length, c.area, nwtest::kToken, 0, c.version), 1) << c.what;
        EXPECT_NE(dos.host_log().find("refused a second hello that is not the first one's"),
                  std::string::npos)
            << c.what << ": " << dos.host_log();
        EXPECT_EQ(dos.int21(ax_regs(0xDC00)).status, AnswerStatus::Done) << c.what;
        const bridge::ServeResult result = dos.close();
        EXPECT_TRUE(result.ok) << c.what;
        // The refused hello counts as one failure, yet the session still ends as ok, and only the
        // DC00h call is counted as served.
        EXPECT_EQ(result.failed, 1u) << c.what;
        EXPECT_EQ(result.calls, 1u) << c.what;
    }
}

TEST(BridgeServer, LinkEndingWithinAFrameIsAFailure) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The frame starts with the sync byte, the type and a length word, low byte first. The second
    // case stops halfway through the length; the third announces 28 payload bytes and delivers
    // three.
    const Case cases[] = {{"after the sync byte", {0xA5}},
                          {"within the header", {0xA5, 0x02, 28}},
                          {"within the payload", {0xA5, 0x02, 28, 0, 0x21, 0x01, 0x00}}};
    for (const Case& c : cases) {
        FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
        ASSERT_EQ(dos.hello(), 0);
        EXPECT_EQ(dos.int21(ax_regs(0xDC00)).status, AnswerStatus::Done);
        dos.send_raw(c.bytes);
        // Closing is what turns the unfinished frame into a failure. The call before it was
        // served, so the session had been working until then.
        const bridge::ServeResult result = dos.close();
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_NE(dos.host_log().find("closed within a frame"), std::string::npos)
            << c.what << ": " << dos.host_log();
    }
    // But a keepalive cut short is a DOS machine that ended between calls.
    FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
    ASSERT_EQ(dos.hello(), 0);
    // Announces 12 payload bytes and sends two. No work is lost with a keepalive, so this still
    // counts as an end between calls.
    dos.send_raw({0xA5, 0x05, 12, 0, 1, 0});
    EXPECT_TRUE(dos.close().ok) << dos.host_log();
}

TEST(BridgeServer, TooSmallAreaOrWrongVersionIsRefused) {
    {
        FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
        // An area of 100 bytes, too little for what the host has to place there.
        EXPECT_EQ(dos.hello(100), 1);
        EXPECT_NE(dos.host_log().find("too small"), std::string::npos) << dos.host_log();
    }
    {
        FakeDos dos(nwtest::demo_like_world(nwworld::RequesterKind::Shell));
        // The area and token are the usual ones and the station number is 0, so only the version,
        // 7, is wrong.
        EXPECT_EQ(dos.hello(1024, nwtest::kArea, nwtest::kToken, 0, 7), 1);
        EXPECT_NE(dos.host_log().find("link version 7"), std::string::npos) << dos.host_log();
    }
}

}  // namespace

namespace {

TEST(StationConnections, EachStationKeepsItsOwnAndTheSharedOnes) {
    // Returns a new world for each case, because keep_station_connections removes entries from the
    // world it is given. Connection 5 belongs to station 0, which means shared; 6 belongs to
    // station 1, and 7 and 8 to station 2.
    const auto make = [] {
        nwworld::World world = nwtest::demo_like_world(nwworld::RequesterKind::Shell);
        world.connections.clear();
        for (const auto& [number, station] : {std::pair{5, 0}, {6, 1}, {7, 2}, {8, 2}}) {
            nwworld::ConnectionConfig c;
            c.server = "FS1";
            c.user = "ALICE";
            c.number = static_cast<uint16_t>(number);
            c.station_number = static_cast<uint8_t>(station);
            world.connections.push_back(c);
        }
        // Gives the world a load stamp, so that the check at the end can see it being cleared.
        world.loaded_as = nwworld::WorldFileStamp{};
        return world;
    };
    struct Case {
        unsigned station;
        std::vector<uint16_t> numbers;
    };
    // Station 3 has no connection of its own and is left with the shared one. The expected numbers
    // also fix the order, which must stay that of the world.
    for (const Case& c : {Case{1, {5, 6}}, Case{2, {5, 7, 8}}, Case{3, {5}}}) {
        nwworld::World w = make();
        bridge::keep_station_connections(w, c.station);
        std::vector<uint16_t> numbers;
        for (const auto& k : w.connections) numbers.push_back(k.number);
        EXPECT_EQ(numbers, c.numbers) << "station " << c.station;
        // Its keeper must read the whole world before it saves one.
        EXPECT_FALSE(w.loaded_as) << "station " << c.station;
    }
}

}  // namespace
