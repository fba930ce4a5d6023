// A world's servers by name and its jobs' files, and its saving.
#include "world/world.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "fileserver/job_files.h"
#include "world/durable_file.h"
#include "world/job_folder.h"
#include "world/world_keys.h"

namespace nwworld {

namespace stdfs = std::filesystem;

fileserver::FileServer* World::server(const std::string& name) const {
    for (const auto& s : servers)
        if (s && s->name() == name) return s.get();
    return nullptr;
}

std::optional<uint64_t> job_file_size(const fileserver::JobSpec& job) {
    return fileserver::job_file_size(job);
}

std::string no_stations_json() {
    static const std::string text = stations_json(World{}, Servers{});
    return text;
}

bool save_texts(const stdfs::path& dir, const SavedTexts& texts, SavedTexts& on_disk,
                ReplacementRecorder* replacements) {
    bool wrote = false;
    if (texts.world != on_disk.world) {
        replace_through_spare(dir / kWorldFile, texts.world, Durability::Synced, replacements);
        on_disk.world = texts.world;
        wrote = true;
    }
    // A world that never had a stations.json has none of their state.
    if (texts.stations != (on_disk.stations.empty() ? no_stations_json() : on_disk.stations)) {
        replace_through_spare(dir / kStationsFile, texts.stations, Durability::Written,
                              replacements);
        on_disk.stations = texts.stations;
        wrote = true;
    }
    return wrote;
}

void save_world(World& world) {
    if (world.dir.empty()) return;
    // Built-in job files get their bytes on disk, under the name they carry.
    for (const auto& s : world.servers)
        for (const auto& q : s->queues())
            for (const auto& job : q.jobs) {
                if (!job.info.contents) continue;
                stdfs::path file = world.dir / job.info.file;
                std::error_code ec;
                stdfs::create_directories(file.parent_path(), ec);
                std::string bytes(job.info.contents->begin(), job.info.contents->end());
                write_atomically(file, bytes, Durability::Synced, world.replacements);
            }
    const SavedTexts texts = saved_texts(world, world.servers);
    save_texts(world.dir, texts, world.on_disk, world.replacements);
    // A world first written here gets its spares now, so that the first
    // program to change it makes no file.
    make_spare(world.dir / kWorldFile, texts.world);
    make_spare(world.dir / kStationsFile, texts.stations);
    remove_finished_files(world.dir, world.servers);
}

void remove_finished_files(const stdfs::path& dir, const Servers& servers,
                           DeferredRemovals* later) {
    // The saved state no longer names the finished jobs: now their files go.
    std::optional<JobFolder> folder;
    for (const auto& s : servers)
        for (const auto& file : s->take_finished_files()) {
            try {
                if (!folder) folder.emplace(dir);
            } catch (const WorldError&) {
                return;  // files/ is no folder of the world's own: nothing in it goes
            }
            folder->remove(file, later);
        }
}

}  // namespace nwworld
