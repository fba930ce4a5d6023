// nwbridge run as a process: its refusals, and one link served over TCP on
// the loopback port it picked.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "nw_version.h"
#include "tests/bridge/fake_dos.h"
#include "tests/bridge/ipx_station_link.h"
#include "tools/nwbridge/link_channel.h"
#include "tools/nwbridge/signed_link.h"
#include "world/world.h"

// Runs the nwbridge program as a child process and checks it from outside: exit status, standard
// output and error, and the files it writes. A test makes a TempDir, fills it with the token file
// and demo world it needs, and starts an Nwbridge whose output goes to `out` and `err` there. The
// serving tests poll for the port file, connect to that port, play the DOS end and then read the
// bridge's closing messages. Runs in one directory share those two output files, so a run's output
// must be read before the next run starts.
extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// A file that does not exist yet reads as an empty string, the same as an empty one. The polling
// loops below rely on this while they wait for the bridge to write.
std::string read_file(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Must outlive the Nwbridge that writes into it: declared first in each test, it is destroyed
// last, after the child has been killed or reaped.
struct TempDir {
    TempDir() {
        // mkdtemp replaces the X's in place, so it needs a writable buffer of its own.
        std::string pattern = (stdfs::temp_directory_path() / "nwbridge-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        stdfs::remove_all(path, ec);
    }
    stdfs::path path;
};

// nwbridge with `args`, its output in files of `dir`; waits at most `limit`.
class Nwbridge {
public:
    Nwbridge(const TempDir& dir, std::vector<std::string> args) : dir_(dir.path) {
        // The program's own path goes in as argv[0]. It must be inserted before the loop below
        // takes pointers, since inserting moves the strings.
        args.insert(args.begin(), NWBRIDGE_BIN);
        std::vector<char*> argv;
        // argv borrows the strings' buffers, so `args` has to stay unchanged until posix_spawn
        // returns.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child opens these files itself, as descriptors 1 and 2. O_TRUNC empties what an
        // earlier run in the same directory left, so a message found later belongs to this run.
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(posix_spawn(&pid_, NWBRIDGE_BIN, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Nwbridge() {
        // pid_ is still positive when wait was not called or ran out of time. The child is killed
        // and then reaped, so neither a process nor a zombie outlasts the test.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status, or -1 when it had not ended within `limit` (then it is stopped).
    int wait(std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int raw = 0;
        // With WNOHANG, waitpid gives 0 as long as the child runs. The loop ends when the child
        // has been reaped or the call fails.
        while (::waitpid(pid_, &raw, WNOHANG) == 0) {
            // pid_ is kept on a timeout, so it is the destructor that kills the child.
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(10ms);
        }
        // The child is reaped and its number may be used again by the system, so the destructor
        // must not signal it.
        pid_ = -1;
        // -2 stands for an end by a signal. It differs from a timeout's -1 and from an exit
        // status, which is 0 to 255.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -2;
    }
    // Asks for an orderly end and does not wait for it; follow it with wait(). Call it only before
    // a wait that succeeds, because pid_ is reset there.
    void stop() { ::kill(pid_, SIGTERM); }
    // Reads the file as it is now, so it can also be called while the bridge is running.
    std::string out() const { return read_file(dir_ / "out"); }
    std::string err() const { return read_file(dir_ / "err"); }

private:
    stdfs::path dir_;
    pid_t pid_ = -1;
};

// 32 letters and digits, within the 16 to 64 that the bridge's refusal message names. The refusal
// test also searches the error output for this text.
constexpr const char* kToken = "9C1E5B7A0D3F2468ACE13579BDF02468";

// A token file readable by its owner only, as nwbridge requires.
stdfs::path token_file_in(const TempDir& dir, const std::string& text = kToken,
                          const std::string& name = "token") {
    const stdfs::path file = dir.path / name;
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before a bridge is started on it.
    std::ofstream(file) << text << "\n";
    // Replaces the whole mode, giving 0600 whatever the umask was.
    stdfs::permissions(file, stdfs::perms::owner_read | stdfs::perms::owner_write);
    return file;
}

stdfs::path demo_world_in(const TempDir& dir) {
    const stdfs::path world = dir.path / "world";
    stdfs::create_directories(world);
    // Held in a local until the function returns, so it covers the save and is destroyed before
    // the caller starts a bridge on this world.
    nwworld::WorldLock lock = nwworld::lock_world(world);
    nwworld::World w = nwworld::demo_world();
    // save_world is handed no path of its own, so the directory has to be set in the world first.
    w.dir = world;
    nwworld::save_world(w);
    return world;
}

TEST(NwbridgeCommand, RefusesBadInputWithAMessage) {
    TempDir dir;
    const std::string world = demo_world_in(dir).string();
    const std::string token = token_file_in(dir).string();
    // Holds the bad token files, apart from the world, the good token and the bridge's output. The
    // short one here is also named "token" and would otherwise overwrite the good one.
    TempDir other;
    const std::string short_token = token_file_in(other, "ABC123").string();
    // Token files nwbridge must refuse without reading on or waiting.
    const std::string fifo = (dir.path / "fifo").string();
    // Opening a FIFO for reading normally blocks until a writer comes, and here none does. A
    // bridge that opened it that way would hang and fail the case with wait's -1.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string shown = token_file_in(other, kToken, "shown").string();
    // `add` keeps the owner's bits, so the mode becomes 0604: only the others' read bit can be the
    // reason for the refusal.
    stdfs::permissions(shown, stdfs::perms::others_read, stdfs::perm_options::add);
    const std::string group = token_file_in(other, kToken, "group").string();
    stdfs::permissions(group, stdfs::perms::group_read, stdfs::perm_options::add);
    // The first line is a valid token, so size alone is at fault: 32 characters, a newline, 256
    // filler characters and the final newline make 290 bytes, over the limit of 256.
    const std::string large =
        token_file_in(other, std::string(kToken) + "\n" + std::string(256, '#'), "large").string();
    const std::string linked = (other.path / "linked").string();
    stdfs::create_symlink(token, linked);
    const std::string see_help = "Run with --help for more information.";
    // `usage` tells whether the hint about --help must appear. In the table it goes with status 2,
    // a bad command line; status 1 is for a command line that was understood but could not be
    // carried out.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
        bool usage;
    };
    const Case cases[] = {
        {{"serve", world, "--token-file", token, "--listen", "0.0.0.0:5000"}, 2, "loopback only",
         true},
        {{"serve", world, "--token-file", token, "--listen", "127.0.0.1:http"}, 2,
         "loopback only", true},
        {{"serve", world, "--token-file", token, "--listen", "127.0.0.1:70000"}, 2,
         "loopback only", true},
        {{"serve", world, "--token-file", token, "--accept-timeout", "0"}, 2,
         "nwbridge: --accept-timeout: '0' is not a number of seconds from 1 to 3600\n", true},
        {{"serve", world}, 2, "nwbridge: no --token-file given\n", true},
        {{"serve", "--token-file", token}, 2, "nwbridge: no world given\n", true},
        {{"serve", "--token-file", token, world, "extra"}, 2,
         "nwbridge: unexpected argument extra\n", true},
        {{}, 2, "nwbridge: no command given: one of serve\n", true},
        {{"serve", world, "--token-file", token, "--bogus"}, 2, "nwbridge: unknown option --bogus\n",
         true},
        {{"serve", "--bogus", world, "--token-file", token}, 2,
         "nwbridge: unknown option --bogus\n", true},
        {{"serve", world, "--token-file", token, "--watchdog", "-1"}, 2, "--watchdog", true},
        {{"serve", world, "--token-file", token, "--ipx", "--stations", "0"}, 2, "--stations",
         true},
        {{"serve", world, "--token-file", token, "--ipx", "--packet-fault", "drop-to-dos:1",
          "--packet-fault", "lose:1"},
         2,
         "nwbridge: --packet-fault takes drop-to-dos, repeat-to-dos, drop-from-dos or "
         "repeat-from-dos, a colon and a packet number from 1, not 'lose:1'\n",
         true},
        {{"--bogus", "serve", world, "--token-file", token}, 2, "unknown option --bogus", true},
        {{"serve", (dir.path / "nowhere").string(), "--token-file", token}, 1,
         "no such world directory", false},
        {{"serve", token, "--token-file", token}, 1, "token: not a world directory", false},
        {{"serve", world, "--token-file", (dir.path / "nowhere").string()}, 1,
         "cannot read the token file", false},
        {{"serve", world, "--token-file", short_token}, 1, "16 to 64 letters and digits", false},
        {{"serve", world, "--token-file", "/dev/zero"}, 1,
         "token: /dev/zero is not a regular file", false},
        {{"serve", world, "--token-file", fifo}, 1, "is not a regular file", false},
        {{"serve", world, "--token-file", dir.path.string()}, 1, "is not a regular file", false},
        {{"serve", world, "--token-file", shown}, 1,
         "token: " + shown + " may be read by others; chmod 600 " + shown, false},
        {{"serve", world, "--token-file", group}, 1, "may be read by others", false},
        {{"serve", world, "--token-file", large}, 1, "is larger than 256 bytes", false},
        // A link to a private token file is followed: the bridge starts.
        {{"serve", world, "--token-file", linked, "--accept-timeout", "1"}, 1,
         "no DOS machine connected within 1 s", false},
        {{"serve", world, "--token-file", token, "--accept-timeout", "1"}, 1,
         "no DOS machine connected within 1 s", false},
    };
    // One run at a time: each Nwbridge is destroyed at the end of its turn, so two bridges never
    // use the world or the output files together.
    for (const Case& c : cases) {
        Nwbridge run(dir, c.args);
        EXPECT_EQ(run.wait(), c.status) << c.message;
        // rfind with position 0 matches only at the start, so the message must begin with the
        // tool's name.
        EXPECT_EQ(run.err().rfind("nwbridge: ", 0), 0u) << run.err();
        EXPECT_NE(run.err().find(c.message), std::string::npos) << run.err();
        // Compared as booleans, so the hint must be absent where `usage` is false as well as
        // present where it is true.
        EXPECT_EQ(run.err().find(see_help) != std::string::npos, c.usage) << run.err();
        EXPECT_EQ(run.err().find(kToken), std::string::npos) << "the token was shown";
    }
}

TEST(NwbridgeCommand, HelpAndVersion) {
    TempDir dir;
    Nwbridge version(dir, {"--version"});
    EXPECT_EQ(version.wait(), 0);
    // Read before the next Nwbridge is made, which empties `out`.
    EXPECT_EQ(version.out(), std::string("nwbridge ") + NW_VERSION + "\n");
    Nwbridge help(dir, {"serve", "--help"});
    EXPECT_EQ(help.wait(), 0);
    EXPECT_NE(help.out().find("--listen"), std::string::npos) << help.out();
    // The tool's name, not the path it was run by; no validator's name beside a type.
    EXPECT_NE(help.out().find("\nUsage: nwbridge serve [OPTIONS] world\n"), std::string::npos)
        << help.out();
    EXPECT_EQ(help.out().find("INT:"), std::string::npos) << help.out();
    Nwbridge top(dir, {"--help"});
    EXPECT_EQ(top.wait(), 0);
    EXPECT_NE(top.out().find("over its serial link or DOSBox's IPX network"), std::string::npos)
        << top.out();
}

TEST(NwbridgeCommand, ServesOneLinkOnThePortItPicked) {
    TempDir dir;
    const stdfs::path world = demo_world_in(dir);
    const stdfs::path port_file = dir.path / "port";
    const stdfs::path trace = dir.path / "trace.pcap";
    const stdfs::path progress = dir.path / "progress";
    Nwbridge bridge(dir, {"serve", world.string(), "--port-file", port_file.string(), "--trace",
                          trace.string(), "--progress-file", progress.string(), "--token-file",
                          token_file_in(dir).string()});
    // Waits up to 500 times 10 ms, about 5 s. If the file stays empty, atoi gives 0 and the
    // assertion on the port stops the test.
    for (int i = 0; i < 500 && read_file(port_file).empty(); ++i) std::this_thread::sleep_for(10ms);
    const int port = std::atoi(read_file(port_file).c_str());
    ASSERT_GT(port, 0);
    // Read without waiting, so the bridge must have written this line out before it fills the port
    // file.
    EXPECT_EQ(bridge.out(), "listening on 127.0.0.1:" + std::to_string(port) + "\n");

    // Opens a new connection at each call: one for the intruder, one for the real link. The check
    // is an EXPECT because a fatal assertion cannot return from a lambda that yields an int.
    const auto connect_link = [port] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    // Whoever connects first without the token is refused; the bridge then
    // takes the next link, and the world is untouched meanwhile.
    const bridge::Hello hello{bridge::kProtocolVersion, {0, 0x9000}, 1024, 0, {1, 2, 3}};
    // Signs the same HELLO with the key of whichever token is given. The sequence number is 0, the
    // only one with which a HELLO counts as proven.
    const auto signed_hello = [&hello](const std::string& token) {
        return bridge::sign_payload(bridge::token_key(token), bridge::FrameType::Hello,
                                    bridge::hello_payload(hello), 0);
    };
    {
        bridge::LinkChannel intruder(connect_link());
        // Long enough to be a token, but not the one in the bridge's file.
        ASSERT_TRUE(intruder.send(bridge::FrameType::Hello, signed_hello("0123456789ABCDEF")));
        bridge::LinkChannel::Received in = intruder.receive(5s);
        ASSERT_EQ(in.frame.type, bridge::FrameType::Welcome) << in.detail;
        EXPECT_EQ(in.frame.payload[2], 1) << "refused";
    }
    const int fd = connect_link();
    {
        bridge::LinkChannel channel(fd);
        // `false` makes this the DOS end. Until a session begins, the HELLO and WELCOME go through
        // `channel` directly.
        bridge::SignedLink link(channel, bridge::token_key(kToken), false);
        ASSERT_TRUE(channel.send(bridge::FrameType::Hello, signed_hello(kToken)));
        bridge::LinkChannel::Received in = channel.receive(5s);
        ASSERT_EQ(in.frame.type, bridge::FrameType::Welcome) << in.detail;
        // The welcome is parsed before its signature can be checked, because the session's key
        // depends on the nonce inside it. first() leaves off the signature that follows.
        const auto welcome =
            bridge::parse_welcome(std::span(in.frame.payload).first(bridge::kWelcomeSize));
        ASSERT_TRUE(welcome);
        const bridge::SipKey session =
            bridge::session_key(bridge::token_key(kToken), hello.nonce, welcome->nonce);
        const auto seq = bridge::check_signature(session, in.frame.type, in.frame.payload);
        ASSERT_TRUE(seq) << "the welcome is signed with the session's key";
        // Passing the welcome's sequence number makes the link drop later frames that carry that
        // number or a lower one.
        link.begin_session(session, *seq);
        // The welcome says how many WRITE frames follow. They must be taken first, or the receive
        // after the call would get one of them in place of the ANSWER.
        for (unsigned i = 0; i < welcome->writes; ++i)
            ASSERT_EQ(link.receive(5s).frame.type, bridge::FrameType::Write);

        port::Registers r{};
        r.ax = 0xDC00;
        bridge::Call call{bridge::CallKind::Int21, r, {}, 1};
        ASSERT_TRUE(link.send(bridge::FrameType::Call, bridge::call_payload(call)));
        in = link.receive(5s);
        ASSERT_EQ(in.frame.type, bridge::FrameType::Answer) << in.detail;
        // The registers start after the answer's first two bytes. The number comes back in AL, so
        // the mask drops AH: 0xDC05, for instance, would give 5.
        EXPECT_EQ(bridge::get_registers(std::span(in.frame.payload).subspan(2)).ax & 0xFF, 5)
            << "the demo world's connection number";
        // Written once the answer has gone.
        for (int i = 0; i < 500 && read_file(progress).empty(); ++i)
            std::this_thread::sleep_for(10ms);
        // Received plus sent bytes give the same sum at either end of the link. This channel never
        // carried the intruder's frames, so they must not be in the bridge's total.
        EXPECT_EQ(read_file(progress),
                  "1 " + std::to_string(channel.bytes_in() + channel.bytes_out()) + "\n")
            << "the calls and the link's bytes";
    }
    // The channel was destroyed with the block above, which closes the link. The bridge must then
    // end by itself, as no signal is sent to it.
    EXPECT_EQ(bridge.wait(), 0) << bridge.err();
    EXPECT_NE(bridge.err().find("without this bridge's token"), std::string::npos)
        << bridge.err();
    // One call only: the refused intruder adds nothing to these counts.
    EXPECT_NE(bridge.err().find("link closed after 1 calls (0 failed, 0 refused, 0 memory reads)"),
              std::string::npos)
        << bridge.err();
    EXPECT_TRUE(stdfs::exists(trace));
}

TEST(NwbridgeCommand, TheWatchdogSwitchesASilentStationOffAndRefusalsAreCounted) {
    TempDir dir;
    const stdfs::path world = demo_world_in(dir);
    const stdfs::path port_file = dir.path / "port";
    const stdfs::path progress = dir.path / "progress";
    // The station below is given no token by this test, so the file holds nwtest's token and not
    // this file's kToken.
    Nwbridge bridge(dir, {"serve", world.string(), "--ipx", "--watchdog", "1", "--port-file",
                          port_file.string(), "--progress-file", progress.string(),
                          "--token-file", token_file_in(dir, nwtest::kToken).string()});
    for (int i = 0; i < 500 && read_file(port_file).empty(); ++i) std::this_thread::sleep_for(10ms);
    const int port = std::atoi(read_file(port_file).c_str());
    ASSERT_GT(port, 0);

    nwtest::FakeDos station(std::make_unique<nwtest::IpxStationLink>(static_cast<uint16_t>(port)));
    ASSERT_EQ(station.hello(), 0);
    port::Registers r{};
    r.ax = 0xDC00;
    EXPECT_EQ(station.int21(r).status, bridge::AnswerStatus::Done);
    for (int i = 0; i < 500 && read_file(progress).empty(); ++i) std::this_thread::sleep_for(10ms);
    // Only the count of calls is checked; the byte total after the space is left open.
    EXPECT_EQ(read_file(progress).rfind("1 ", 0), 0u) << read_file(progress);
    const std::string silent = "nwbridge: station 1 silent for 1 s: switched off\n";
    // Up to 300 times 10 ms, about 3 s, leaves room for the watchdog's 1 s.
    for (int i = 0; i < 300 && bridge.err().find(silent) == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(bridge.err().find(silent), std::string::npos) << bridge.err();
    // Switched off, the station is no station: what it sends is refused
    // (once its thread has ended, just after the message).
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(station.keepalive());
        std::this_thread::sleep_for(100ms);
    }
    // Unlike the single TCP link above, the IPX bridge goes on after its station is gone, so it
    // has to be told to end.
    bridge.stop();

    EXPECT_EQ(bridge.wait(), 0) << "a station gone silent is no failure of the bridge\n"
                                << bridge.err();
    EXPECT_NE(bridge.err().find("station 1: switched off by the watchdog after 1 calls (0 failed"),
              std::string::npos)
        << bridge.err();
    // Three keepalives were sent, but the first may still reach the station's ending thread, so 1
    // to 3 refusals are accepted. They are neither hellos nor stations beyond the limit, hence the
    // two zeros.
    const std::regex refused(
        "\nnwbridge: [1-3] datagrams? refused \\(0 hellos that did not prove the token, 0 stations "
        "beyond "
        "the 32 served at once\\)\n");
    EXPECT_TRUE(std::regex_search(bridge.err(), refused)) << bridge.err();
}

}  // namespace
