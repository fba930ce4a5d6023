// nwstation: creates and inspects the worlds the programs run in.
#include <cctype>
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "nw_version.h"
#include "workstation/world.h"

namespace {

namespace stdfs = std::filesystem;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void init(const stdfs::path& dir) {
    std::error_code ec;
    if (stdfs::exists(dir, ec)) {
        if (!stdfs::is_directory(dir, ec)) throw Failure(dir.string() + " is not a directory");
        if (!stdfs::is_empty(dir, ec)) throw Failure(dir.string() + " exists and is not empty");
    }
    stdfs::create_directories(dir, ec);
    if (ec) throw Failure("cannot create " + dir.string() + ": " + ec.message());
    ws::WorldLock lock = ws::lock_world(dir);
    ws::World world = ws::demo_world();
    world.dir = dir;
    ws::save_world(world);
}

void submit(const stdfs::path& dir, const std::string& server_name, const std::string& queue,
            const stdfs::path& file, uint16_t type, const std::string& client,
            std::string description) {
    if (!stdfs::is_directory(dir)) throw Failure(dir.string() + " is not a world directory");
    ws::WorldLock lock = ws::lock_world(dir);
    ws::World world = ws::load_world(dir);
    fs::FileServer* server = world.server(server_name);
    if (!server) throw Failure("no server '" + server_name + "' in " + dir.string());
    uint32_t number = 0;
    bool found = false;
    for (const auto& q : server->queues()) {
        if (q.name != queue) continue;
        found = true;
        for (const auto& job : q.jobs) number = std::max(number, job.info.number);
    }
    if (!found) throw Failure("no queue '" + queue + "' on " + server_name);
    if (!stdfs::is_regular_file(file)) throw Failure("no file " + file.string());
    ++number;

    // The copy gets a name of its own under files/: never another job's file,
    // and nothing in the server or queue name can lead it elsewhere.
    std::string stem = server_name + "-" + queue + "-" + std::to_string(number);
    for (char& c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
    stdfs::create_directories(dir / "files");
    stdfs::path copy = dir / "files" / stem;
    for (int n = 2; stdfs::exists(copy); ++n) copy = dir / "files" / (stem + "." + std::to_string(n));
    stdfs::copy_file(file, copy);

    fs::JobSpec job;
    job.number = number;
    job.file = copy;
    job.type = type;
    job.description = description.empty() ? file.filename().string() : std::move(description);
    job.client = client;
    try {
        server->add_job(queue, job);
    } catch (const std::invalid_argument& e) {
        std::error_code ec;
        stdfs::remove(copy, ec);
        throw Failure(e.what());
    }
    ws::save_world(world);
    std::cout << "job " << number << " queued in " << queue << " on " << server_name << "\n";
}

void show(const stdfs::path& dir) {
    if (!stdfs::is_directory(dir)) throw Failure(dir.string() + " is not a world directory");
    ws::WorldLock lock = ws::lock_world(dir);
    ws::World world = ws::load_world(dir);
    std::cout << ws::world_json(world);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Creates and inspects the worlds of the simulated workstation."};
    app.set_version_flag("--version", "nwstation " NW_VERSION);
    app.require_subcommand(1);

    std::string dir, server, queue, file, client = "SUPERVISOR", description;
    uint16_t type = 0;

    auto* init_cmd = app.add_subcommand("init", "Write the demo world into DIR (new or empty)");
    init_cmd->add_option("DIR", dir, "World directory")->required();

    auto* submit_cmd = app.add_subcommand("submit", "Queue a job with a copy of FILE's bytes");
    submit_cmd->add_option("DIR", dir, "World directory")->required();
    submit_cmd->add_option("SERVER", server, "File server name")->required();
    submit_cmd->add_option("QUEUE", queue, "Print queue name")->required();
    submit_cmd->add_option("FILE", file, "File whose bytes the job holds")->required();
    submit_cmd->add_option("--type", type, "Job type (0 to 65535)");
    submit_cmd->add_option("--client", client, "Bindery user who queues the job")
        ->default_str("SUPERVISOR");
    submit_cmd->add_option("--description", description, "Job description (default: FILE's name)");

    auto* show_cmd = app.add_subcommand("show", "Print the world with its saved state as JSON");
    show_cmd->add_option("DIR", dir, "World directory")->required();

    CLI11_PARSE(app, argc, argv);

    try {
        if (*init_cmd) init(dir);
        if (*submit_cmd) submit(dir, server, queue, file, type, client, description);
        if (*show_cmd) show(dir);
    } catch (const std::exception& e) {
        std::cerr << "nwstation: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
