// A power cut at any moment of a KESTOR run leaves a world that loads, with
// the job whose finish was answered gone and every other job there, and the
// job's bytes in printq.out, kept before the finish was. KESTOR
// runs in a child of this process (both builds) with a recorder of every file
// the world's keeping replaced and a mark where the finish was answered; the
// disk a power cut leaves after each step is then built from that record:
// what was synced stays, and a file replaced since without a sync is its
// last text whole, that text cut short, empty, its synced text, or what an
// unsynced write in place over its spare can leave; the spares themselves
// may hold anything.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/programs/kestor_in_process.h"
#include "tests/support/fileserver_fixture.h"
#include "tests/support/passing_machine.h"
#include "world/durable_file.h"
#include "world/world_keeping.h"

namespace {

namespace stdfs = std::filesystem;

// One step of the run: a file replaced, or the finish answered.
struct Step {
    std::string file;  // "world.json", "stations.json"; empty for the finish's answer
    std::string text;
    bool synced = false;
};

// Each record: the name's length and bytes, the text's length and bytes, and
// whether it was synced; the finish's answer is a record with no name.
void append_record(const stdfs::path& log, const Step& step) {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    const uint64_t name = step.file.size(), text = step.text.size();
    out.write(reinterpret_cast<const char*>(&name), sizeof name).write(step.file.data(), step.file.size());
    out.write(reinterpret_cast<const char*>(&text), sizeof text).write(step.text.data(), step.text.size());
    out.put(step.synced ? 1 : 0);
}

std::vector<Step> read_records(const stdfs::path& log) {
    std::ifstream in(log, std::ios::binary);
    std::vector<Step> steps;
    for (;;) {
        uint64_t n = 0;
        if (!in.read(reinterpret_cast<char*>(&n), sizeof n)) return steps;
        Step s;
        s.file.resize(n);
        in.read(s.file.data(), static_cast<std::streamsize>(n));
        in.read(reinterpret_cast<char*>(&n), sizeof n);
        s.text.resize(n);
        in.read(s.text.data(), static_cast<std::streamsize>(n));
        s.synced = in.get() == 1;
        steps.push_back(std::move(s));
    }
}

class RecordingReplacements : public nwworld::ReplacementRecorder {
public:
    explicit RecordingReplacements(stdfs::path log) : log_(std::move(log)) {}
    void replaced(const stdfs::path& file, const std::string& text,
                  nwworld::Durability durability) override {
        append_record(log_, Step{file.filename().string(), text,
                                 durability == nwworld::Durability::Synced});
    }
    void kept(const stdfs::path& file, bool) override {
        append_record(log_, Step{file.filename().string(), "", true});
    }

private:
    stdfs::path log_;
};

// Marks the answer of the shell's 23/131 (finish servicing a queue job)
// once the workstation gave it with completion 0.
class MarkTheFinish : public nwtest::PassingMachine {
public:
    MarkTheFinish(ws::Machine& inner, ws::Memory& memory, stdfs::path log)
        : PassingMachine(inner), memory_(memory), log_(std::move(log)) {}

    void int21(port::Registers& r) override {
        const uint8_t* head =
            r.ax == 0xF217 ? memory_.resolve(port::FarPtr{r.si, r.ds}, 3) : nullptr;
        const bool finish = head && head[2] == 0x83;
        inner_.int21(r);
        if (finish && (r.ax & 0xFF) == 0) append_record(log_, Step{});
    }

private:
    ws::Memory& memory_;
    stdfs::path log_;
};

// What a power cut can leave of one file, replaced by `steps` (its own, in
// order) after `synced` was its text on the disk: nullopt for no file. A
// text replaced since without a sync may be lost, whole or in part: the
// file is its last text, that text cut short, empty, the text before it
// (the swap with the spare undone), or the start of the last text over the
// rest of the text its spare held (the one two replacements back, since the
// file and its spare take turns), as in place it was written.
std::vector<std::optional<std::string>> leftovers_of(const std::optional<std::string>& synced,
                                                     const std::vector<const Step*>& steps) {
    std::optional<std::string> base = synced;
    std::vector<const Step*> written;  // the replacements since `base` was synced
    for (const Step* s : steps) {
        if (s->synced) {
            base = s->text;
            written.clear();
        } else {
            written.push_back(s);
        }
    }
    if (written.empty()) return {base};
    const std::string& last = written.back()->text;
    const std::size_t half = last.size() / 2;
    std::vector<std::optional<std::string>> left = {base, last, last.substr(0, half), std::string()};
    const std::size_t n = written.size();
    if (n >= 2) left.push_back(written[n - 2]->text);
    if (n >= 3) {
        const std::string& held = written[n - 3]->text;
        left.push_back(last.substr(0, half) + (held.size() > half ? held.substr(half) : ""));
    }
    return left;
}

// A power cut is a new boot: the stations' names in `text` get another boot ID.
std::string after_reboot(std::string text) {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string boot;
    std::getline(in, boot);
    const std::string other(boot.size(), 'f');
    for (std::size_t at; !boot.empty() && (at = text.find(boot)) != std::string::npos;)
        text.replace(at, boot.size(), other);
    return text;
}

class PowerCut : public nwtest::ProgramScenario {};

TEST_F(PowerCut, AtEveryStepOfARunLeavesAWorldThatLoadsWithEveryAnsweredFinishKept) {
    nwtest::WorldDir w;
    const std::string first = nwtest::job_bytes(3000, 1), second = nwtest::job_bytes(200, 2);
    w.add_job(1, first);
    w.add_job(2, second);
    w.write_world();
    // world.json in the form the servers write it, synced: the disk before the run.
    nwworld::change_world(w.dir, [](nwworld::World&) {});
    const std::string world_before = nwtest::read_file(w.dir / "world.json");
    const stdfs::path log = w.root / "replacements";
    RecordingReplacements recorder(log);
    const nwtest::ProgramResult run = nwtest::kestor_in_child(
        w,
        [&](ws::Machine& inner, ws::Memory& memory) {
            return std::make_unique<MarkTheFinish>(inner, memory, log);
        },
        [&](ws::Workstation& station) { station.world().replacements = &recorder; });
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_EQ(w.printq_out(), first);
    const std::vector<Step> steps = read_records(log);

    // The run syncs twice: printq.out when it is closed (the file and its
    // folder), then the one synced replacement, world.json without the
    // finished job (the file and its folder again).
    std::vector<std::string> synced;
    std::size_t answered_at = steps.size();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].synced) synced.push_back(steps[i].file);
        if (steps[i].file.empty()) answered_at = i;
    }
    EXPECT_EQ(synced, (std::vector<std::string>{"printq.out", "world.json"}));
    ASSERT_LT(answered_at, steps.size()) << "the finish was never answered";

    std::size_t disks = 0;
    for (std::size_t cut = 0; cut <= steps.size(); ++cut) {
        std::vector<const Step*> world_steps, station_steps;
        for (std::size_t i = 0; i < cut; ++i) {
            if (steps[i].file == "world.json") world_steps.push_back(&steps[i]);
            if (steps[i].file == "stations.json") station_steps.push_back(&steps[i]);
        }
        // Whether the world without job 1 was synced before the cut.
        bool finish_kept = false;
        for (const Step* s : world_steps)
            finish_kept |= s->synced && s->text.find("FS1-PRINTQ_0-1") == std::string::npos;
        for (const auto& world_text : leftovers_of(world_before, world_steps))
            for (const auto& stations_text : leftovers_of(std::nullopt, station_steps))
                for (const bool file_removed : {false, true}) {
                    if (file_removed && !finish_kept) continue;  // removed only after that
                    const std::string what = "cut after step " + std::to_string(cut) +
                                             (stations_text ? ", stations.json of " +
                                                                  std::to_string(stations_text->size()) + " bytes"
                                                            : ", no stations.json") +
                                             (file_removed ? ", job file 1 removed" : "");
                    SCOPED_TRACE(what);
                    ++disks;
                    nwtest::TempDir disk;
                    ASSERT_TRUE(world_text.has_value());
                    disk.write("world.json", *world_text);
                    if (stations_text) disk.write("stations.json", after_reboot(*stations_text));
                    // The spares, once the run made them, hold what a write in
                    // place cut short left: no load reads them.
                    if (cut > 0) {
                        disk.write(".world.json.spare", world_text->substr(0, world_text->size() / 3));
                        disk.write(".stations.json.spare", "{\"servers\": [{\"na");
                    }
                    if (!file_removed) disk.write("files/FS1-PRINTQ_0-1", first);
                    disk.write("files/FS1-PRINTQ_0-2", second);
                    try {
                        const nwworld::World loaded = nwworld::open_world(disk.path());
                        const auto jobs = loaded.server("FS1")->queues().at(0).jobs;
                        std::vector<uint32_t> numbers;
                        for (const auto& job : jobs) {
                            numbers.push_back(job.info.number);
                            EXPECT_FALSE(job.serviced_by) << "in service after the stations are gone";
                        }
                        // Between the finish kept and its answer, either.
                        if (cut > answered_at) {
                            EXPECT_EQ(numbers, std::vector<uint32_t>{2});
                        } else if (!finish_kept) {
                            EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2}));
                        }
                        EXPECT_TRUE(loaded.server("FS1")->queues().at(0).attached.empty());
                    } catch (const nwworld::WorldError& e) {
                        ADD_FAILURE() << "the world does not load: " << e.what();
                    }
                }
    }
    EXPECT_GT(disks, steps.size());
}

}  // namespace
