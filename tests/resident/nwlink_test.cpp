// NWLINK.COM, the resident requester, in dosrun's emulated 386, served by a
// real nwbridge serve over the serial link (COM1 on a loopback TCP port):
// its install (HELLO, and the WELCOME with its WRITEs), calls and their
// answers, its busy flag, and the ends of programs and of the link.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/programs/program_run.h"
#include "tests/programs/world_dir.h"
#include "tests/resident/resident_machine.h"
#include "tools/dosrun/dos_layout.h"
#include "tools/dosrun/interrupt_vectors.h"

namespace {

namespace stdfs = std::filesystem;
using nwtest::DosRun;
using nwtest::ResidentMachine;

const std::string kToken = "5EC2E7A9D1B04F3C8A6E2D91F07B4C1A";
const std::string kLoaded = "NWLINK: requester loaded, served by the host over COM1.\r\n";

stdfs::path dos_build_file(const std::string& name) {
    return stdfs::path(NW_DOS_PROGRAMS_DIR) / name;
}

// An address of the resident part, as the link map of NWLINK.COM names it.
uint16_t resident_symbol(const std::string& name) {
    std::ifstream map(dos_build_file("resident/nwlink.map"));
    const std::regex line("^ +0x([0-9a-f]+) +" + name + "$");
    std::smatch m;
    for (std::string text; std::getline(map, text);)
        if (std::regex_match(text, m, line))
            return static_cast<uint16_t>(std::stoul(m[1].str(), nullptr, 16));
    ADD_FAILURE() << "no " << name << " in NWLINK.COM's link map";
    return 0;
}

// The frames DOS sends, as the UART sees them go out: each one's type, and
// the resident's busy flag as its type byte went.
class SentFrames {
public:
    struct Seen {
        uint8_t type;
        uint8_t busy;
    };
    void byte(uint8_t b, uint8_t busy) {
        switch (state_) {
            case State::Between:
                if (b == 0xA5) state_ = State::Type;
                return;
            case State::Type:
                seen.push_back({b, busy});
                state_ = State::LengthLow;
                return;
            case State::LengthLow:
                left_ = b;
                state_ = State::LengthHigh;
                return;
            case State::LengthHigh:
                left_ = static_cast<std::size_t>(left_ | b << 8) + 2;  // the check after
                state_ = State::Body;
                return;
            case State::Body:
                if (--left_ == 0) state_ = State::Between;
                return;
        }
    }
    std::vector<Seen> seen;

private:
    enum class State { Between, Type, LengthLow, LengthHigh, Body };
    State state_ = State::Between;
    std::size_t left_ = 0;
};

class ResidentLink : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"NWLINK.COM", "KESTOR.COM", "tests/dosbox_bridge/ENDS.COM"})
            if (!stdfs::exists(dos_build_file(name)))
                GTEST_SKIP() << dos_build_file(name) << " is not built: build the dos preset";
        was_ = stdfs::current_path();
        stdfs::current_path(world_.cwd);
    }
    void TearDown() override {
        machine_.reset();
        if (bridge_.pid > 0) {
            ::kill(bridge_.pid, SIGKILL);
            nwtest::wait_program(bridge_);
        }
        if (!was_.empty()) stdfs::current_path(was_);
    }

    // nwbridge serve on the world, on a free port, and NWLINK loaded against it.
    void serve_and_load() {
        world_.write_world();
        std::ofstream(world_.root / "token") << kToken << "\n";
        stdfs::permissions(world_.root / "token",
                           stdfs::perms::owner_read | stdfs::perms::owner_write);
        const stdfs::path port_file = world_.root / "port";
        stdfs::remove(port_file);
        bridge_ = nwtest::start_program(
            {NWBRIDGE_BIN,
             {"serve", world_.dir.string(), "--listen", "127.0.0.1:0", "--port-file",
              port_file.string(), "--token-file", (world_.root / "token").string(), "--watchdog",
              "0", "--accept-timeout", "30"},
             world_.cwd,
             {},
             ""});
        std::string port;
        for (int i = 0; i < 1000 && port.empty(); ++i) {
            std::ifstream in(port_file);
            if (!(in >> port)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (port.empty()) {
            ::kill(bridge_.pid, SIGKILL);
            const std::string err = nwtest::wait_program(bridge_).err;
            bridge_.pid = -1;
            FAIL() << "nwbridge wrote no port: " << err;
        }
        machine_ = std::make_unique<ResidentMachine>(static_cast<uint16_t>(std::stoul(port)));
        busy_at_ = resident_symbol("busy");
        resident_ = dosrun::kPspSegment;  // the first program's, where it stays
        machine_->com1().on_transmit = [this](uint8_t b) {
            frames_.byte(b, machine_->byte_at(resident_, busy_at_));
        };
        const DosRun load = machine_->run(dos_build_file("NWLINK.COM"), {kToken});
        ASSERT_EQ(load.status, 0) << load.stopped << load.out;
        ASSERT_EQ(load.out, kLoaded);
        ASSERT_TRUE(machine_->kept());
        ASSERT_EQ(machine_->psp(), resident_);
    }

    // nwbridge's end, once the link is over: its status and what it said.
    nwtest::ProgramResult bridge_end() {
        machine_->com1().hang_up();
        EXPECT_TRUE(nwtest::ends_within(bridge_, 10)) << "nwbridge did not end with the link";
        const nwtest::ProgramResult r = nwtest::wait_program(bridge_);
        bridge_.pid = -1;
        return r;
    }

    DosRun run(const std::string& program, const std::vector<std::string>& arguments) {
        return machine_->run(dos_build_file(program), arguments);
    }

    nwtest::WorldDir world_;
    nwtest::StartedProgram bridge_;
    std::unique_ptr<ResidentMachine> machine_;
    SentFrames frames_;
    uint16_t resident_ = 0;
    uint16_t busy_at_ = 0;
    stdfs::path was_;
};

// The resident hooks its vectors and stays, with the requester area that
// the WELCOME's WRITEs filled (the shell's server name table names FS1);
// KESTOR above it serves a job whole through it, and the host ends the
// station cleanly when the line drops.
TEST_F(ResidentLink, ServesAJobWholeOverTheLink) {
    const std::string job = nwtest::job_bytes(3000);
    world_.add_job(1, job);
    serve_and_load();
    if (HasFatalFailure()) return;
    for (const uint8_t vector : {0x21, 0x2F, 0x20, 0x1C})
        EXPECT_EQ(machine_->vector(vector).segment, resident_) << "INT " << int{vector};
    const uint16_t area = resident_symbol("requester_area");
    std::string bytes;
    for (uint16_t i = 0; i < 768; ++i)
        bytes += static_cast<char>(machine_->byte_at(resident_, area + i));
    EXPECT_NE(bytes.find(std::string("FS1\0", 4)), std::string::npos);

    const DosRun kestor = run("KESTOR.COM", {"FS1", "PRINTQ_0"});
    EXPECT_EQ(kestor.status, 0) << kestor.stopped;
    EXPECT_EQ(kestor.out,
              "\r\nProcessed Job successfully:\r\nJobNum: 1    size: 3000\r\nSuccess\r\n");
    EXPECT_EQ(world_.printq_out(), job);
    const nwtest::ProgramResult bridge = bridge_end();
    EXPECT_EQ(bridge.status, 0) << bridge.err;
    EXPECT_TRUE(
        std::regex_search(bridge.err,
                          std::regex("link closed after [1-9][0-9]* calls \\(0 failed, 0 refused")))
        << bridge.err;
    EXPECT_EQ(world_.saved_jobs(), nlohmann::json::array());
    EXPECT_FALSE(world_.station_attached());
}

// A call goes out with the caller's registers and comes back with the
// host's answer: the same registers as the workstation answers a program
// under dosrun itself. The busy flag is held while the call is out, and
// only then.
TEST_F(ResidentLink, AnswersACallWithTheRegistersOfTheHost) {
    serve_and_load();
    if (HasFatalFailure()) return;
    const stdfs::path program = stdfs::path(NW_RESIDENT_COM_DIR) / "connection.com";
    const DosRun through = machine_->run(program, {});
    EXPECT_EQ(through.status, 0) << through.stopped;
    const nwtest::ProgramResult direct = nwtest::run_program(
        {NW_DOSRUN, {program.string()}, world_.cwd, {{"NWSTATION", world_.dir.string()}}, ""});
    EXPECT_EQ(direct.status, 0) << direct.err;
    ASSERT_EQ(direct.out.size(), 14u);
    EXPECT_EQ(through.out, direct.out);

    ASSERT_EQ(frames_.seen.size(), 2u);
    EXPECT_EQ(frames_.seen[0].type, 0x01);  // HELLO, while installing
    EXPECT_EQ(frames_.seen[0].busy, 0);
    EXPECT_EQ(frames_.seen[1].type, 0x02);  // CALL
    EXPECT_EQ(frames_.seen[1].busy, 1);
    EXPECT_EQ(machine_->byte_at(resident_, busy_at_), 0);
    EXPECT_EQ(bridge_end().status, 0);
}

// However a program ends, the resident closes on the host the server file
// it left open (one CALL of its own after the program's B4h).
TEST_F(ResidentLink, ClosesWhatAProgramLeftOpenAtItsEnd) {
    for (const char* how : {"4C", "00", "20"}) {
        SCOPED_TRACE(how);
        serve_and_load();
        if (HasFatalFailure()) return;
        const DosRun ends = run("tests/dosbox_bridge/ENDS.COM", {how});
        EXPECT_EQ(ends.status, 0) << ends.stopped;
        const nwtest::ProgramResult bridge = bridge_end();
        EXPECT_NE(bridge.err.find("link closed after 2 calls (0 failed, 0 refused"),
                  std::string::npos)
            << bridge.err;
        machine_.reset();
        frames_ = SentFrames{};
    }
}

// NWLINK /U ends the link itself: the host ends the station while the line
// is still up, and the vectors are DOS's again.
TEST_F(ResidentLink, UnloadingEndsTheLink) {
    serve_and_load();
    if (HasFatalFailure()) return;
    const DosRun unload = run("NWLINK.COM", {"/U"});
    EXPECT_EQ(unload.status, 0) << unload.stopped;
    EXPECT_EQ(unload.out, "NWLINK: requester unloaded.\r\n");
    EXPECT_EQ(machine_->vector(0x21).segment, dosrun::kStubSegment);
    EXPECT_TRUE(nwtest::ends_within(bridge_, 10)) << "nwbridge did not end with the link";
    const nwtest::ProgramResult bridge = nwtest::wait_program(bridge_);
    bridge_.pid = -1;
    EXPECT_EQ(bridge.status, 0) << bridge.err;
    EXPECT_NE(bridge.err.find("link closed after 0 calls (0 failed, 0 refused"), std::string::npos)
        << bridge.err;
}

}  // namespace
