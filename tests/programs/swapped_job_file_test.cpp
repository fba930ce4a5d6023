// A job file, or files/ itself, swapped for a link after the world was loaded
// and before the job is taken: KESTOR runs in a child of this process (its
// main on the host build, KESTOR.COM in the emulated CPU on the dos build)
// behind a machine that makes the swap just before the service request
// reaches the workstation. The job's bytes are never replaced by the link's.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "tests/programs/kestor_in_process.h"
#include "tests/support/passing_machine.h"

namespace {

namespace stdfs = std::filesystem;

// Hands every call to the workstation; the shell's NCP request 23/124
// (service queue job) runs `swap` first, once.
class SwapBeforeService : public nwtest::PassingMachine {
public:
    SwapBeforeService(ws::Machine& inner, ws::Memory& memory, std::function<void()> swap)
        : PassingMachine(inner), memory_(memory), swap_(std::move(swap)) {}

    void int21(port::Registers& r) override {
        if (r.ax == 0xF217 && swap_) {
            const uint8_t* head = memory_.resolve(port::FarPtr{r.si, r.ds}, 3);
            if (head && head[2] == 0x7C) std::exchange(swap_, nullptr)();
        }
        inner_.int21(r);
    }

private:
    ws::Memory& memory_;
    std::function<void()> swap_;
};

// KESTOR on world `w`, with `swap` made before its service request.
nwtest::ProgramResult kestor_swapping(const nwtest::WorldDir& w, const std::function<void()>& swap) {
    return nwtest::kestor_in_child(w, [&](ws::Machine& inner, ws::Memory& memory) {
        return std::make_unique<SwapBeforeService>(inner, memory, swap);
    });
}

class SwappedJobFile : public nwtest::ProgramScenario {};

// The job's own file swapped for a link: to a file outside the world, or to
// another job's file. The service is refused with the reason on stderr,
// KESTOR ends 1 without "Processed", and the job stays queued, not in service.
TEST_F(SwappedJobFile, IsRefusedAndTheJobStaysQueued) {
    const std::string own = nwtest::job_bytes(5000, 1), other = nwtest::job_bytes(300, 2);
    for (const bool to_another_job : {false, true}) {
        SCOPED_TRACE(to_another_job ? "a link to another job's file" : "a link outside the world");
        nwtest::WorldDir w;
        w.add_job(1, own);
        w.add_job(2, other);
        w.write_world();
        const stdfs::path job = w.dir / "files/FS1-PRINTQ_0-1", target = w.root / "elsewhere";
        std::ofstream(target, std::ios::binary) << other;
        const nwtest::ProgramResult r = kestor_swapping(w, [&] {
            stdfs::rename(job, w.root / "kept-aside");
            stdfs::create_symlink(to_another_job ? stdfs::path("FS1-PRINTQ_0-2") : target, job);
        });
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out.find("Processed"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("FS1-PRINTQ_0-1: a link, not a file of the world's own; nothing is "
                             "read through it; job 1 stays in the queue"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(w.has_printq_out() && w.printq_out().find(other) != std::string::npos);
        const nlohmann::json jobs = w.saved_jobs();
        ASSERT_EQ(jobs.size(), 2u);
        EXPECT_EQ(jobs[0]["number"], 1);
        EXPECT_FALSE(nwtest::job_in_service(jobs[0]));
        EXPECT_FALSE(w.station_attached());
        EXPECT_TRUE(stdfs::is_symlink(job));
        std::ifstream in(target, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), other);
    }
}

// files/ swapped for a link to a folder outside that holds a file of the
// job file's name: the job is read from the folder the world opened, so
// printq.out holds the job's own bytes or nothing, never the other file's,
// and nothing outside is removed.
TEST_F(SwappedJobFile, AFilesFolderSwappedForALinkServesNoOtherBytes) {
    const std::string own = nwtest::job_bytes(5000, 1), other = nwtest::job_bytes(5000, 2);
    nwtest::WorldDir w;
    w.add_job(1, own);
    w.write_world();
    const stdfs::path outside = w.root / "outside";
    stdfs::create_directory(outside);
    std::ofstream(outside / "FS1-PRINTQ_0-1", std::ios::binary) << other;
    const nwtest::ProgramResult r = kestor_swapping(w, [&] {
        stdfs::rename(w.dir / "files", w.root / "files-aside");
        stdfs::create_directory_symlink(outside, w.dir / "files");
    });
    EXPECT_FALSE(w.has_printq_out() && w.printq_out().find(other.substr(0, 64)) != std::string::npos);
    if (r.status == 0) {
        EXPECT_EQ(w.printq_out(), own);
    }
    std::ifstream in(outside / "FS1-PRINTQ_0-1", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), other);
}

}  // namespace
