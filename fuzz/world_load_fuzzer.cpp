// Loading world.json: whatever the bytes, the loader either refuses them with
// a WorldError that names the file, or loads a world that saves as JSON and
// loads again to the same JSON. Any other exception, crash or sanitizer
// report is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "world/world.h"

namespace {

namespace stdfs = std::filesystem;

// A world directory made once, with a few job files that worlds may name.
const stdfs::path& world_dir() {
    static const stdfs::path dir = [] {
        char pattern[] = "/tmp/nw-world-fuzz-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        const stdfs::path d = pattern;
        stdfs::create_directories(d / "files");
        for (const char* name : {"a", "b", "c", "FS1-PRINTQ_0-1"})
            std::ofstream(d / "files" / name) << "job file " << name << "\r\n";
        std::atexit([] {
            std::error_code ec;
            stdfs::remove_all(world_dir(), ec);
        });
        return d;
    }();
    return dir;
}

void write_world(const stdfs::path& dir, const char* bytes, std::size_t size) {
    std::ofstream out(dir / "world.json", std::ios::binary | std::ios::trunc);
    out.write(bytes, static_cast<std::streamsize>(size));
    if (!out) std::abort();
}

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const stdfs::path& dir = world_dir();
    write_world(dir, reinterpret_cast<const char*>(data), size);
    std::string saved;
    try {
        const nwworld::World world = nwworld::load_world(dir);
        saved = nwworld::world_json(world);
    } catch (const nwworld::WorldError& e) {
        const std::string message = e.what();
        if (message.rfind((dir / "world.json").string() + ": ", 0) != 0)
            finding("a refusal that does not name the file: " + message);
        const std::string_view input(reinterpret_cast<const char*>(data), size);
        if (message.find("[json.exception") != std::string::npos &&
            input.find("[json.exception") == std::string_view::npos)
            finding("a refusal in the JSON library's words: " + message);
        return 0;
    }
    // What was loaded saves and loads again to the same JSON.
    write_world(dir, saved.data(), saved.size());
    try {
        const nwworld::World again = nwworld::load_world(dir);
        if (nwworld::world_json(again) != saved)
            finding("a saved world loads differently:\n" + saved);
    } catch (const nwworld::WorldError& e) {
        finding(std::string("a saved world is refused: ") + e.what() + "\n" + saved);
    }
    return 0;
}
