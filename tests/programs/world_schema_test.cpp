// docs/world.schema.json against the worlds the programs and nwstation write,
// checked by Debian's JSON Schema validator (python3-jsonschema), and against
// the loader on worlds it refuses for their form.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/programs/world_dir.h"
#include "world/world.h"

namespace {

using nwtest::WorldDir;

const std::string SCHEMA = std::string(NW_SOURCE_DIR) + "/docs/world.schema.json";

// Whether `world` is valid by the schema; `why` gets the validator's complaint.
bool schema_valid(const nlohmann::json& world, std::string& why) {
    // mkstemp creates the file and writes its name into `pattern`. The descriptor is closed at
    // once because the JSON is written by name through a temporary stream, which is flushed and
    // closed before the validator starts.
    char pattern[] = "/tmp/nwschema-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    { std::ofstream(pattern) << world.dump(2); }
    const std::string out = std::string(pattern) + ".out";
    // The script stands in single quotes for the shell, so it must not contain one itself. It
    // takes the schema as its first argument and the world as its second, and checks the schema
    // before using it.
    const std::string command =
        "/usr/bin/python3 -c 'import json, sys, jsonschema\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "jsonschema.Draft7Validator.check_schema(schema)\n"
        "jsonschema.validate(json.load(open(sys.argv[2])), schema)' '" +
        SCHEMA + "' '" + pattern + "' >'" + out + "' 2>&1";
    const int raw = std::system(command.c_str());
    std::ifstream in(out);
    // Read before the files are removed, and filled on success too, when it is normally empty.
    why.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(pattern);
    std::remove(out.c_str());
    // system() returns a wait status, not an exit code. False means any failure of the command, a
    // validator that could not start included; `why` tells which.
    return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

void expect_valid(const nlohmann::json& world, const std::string& what) {
    std::string why;
    // A long complaint is cut to its last 1500 characters, since a Python traceback ends with the
    // error itself: of 2000 characters, the first 500 are dropped.
    EXPECT_TRUE(schema_valid(world, why)) << what << "\n"
                                          << why.substr(why.size() > 1500 ? why.size() - 1500 : 0);
}

// Follows one world through a killed run, a second run and MUNDIVEL, checking the saved state
// after each.
TEST(WorldSchema, TheDemoWorldAndEverySavedStateAreValid) {
    expect_valid(nlohmann::json::parse(nwworld::world_json(nwworld::demo_world())), "demo world");

    // A run killed with the job in service: attachments and the job carry the station.
    WorldDir w;
    w.add_job(1, nwtest::job_bytes(100));
    w.add_job(2, nwtest::job_bytes(100), 3);
    w.queue()["jobs"][1]["hold"] = true;
    // This fault brings about the SIGKILL expected below. The others give the schema further forms
    // of fault to accept, several with counts or limits set high.
    w.add_fault({{"ncp", "23/135"}, {"kill", "before"}});
    w.add_fault({{"ncp", "23/17"}, {"completion", 0}, {"nth", 99}});
    w.add_fault({{"dos", "read"}, {"nth", 2}, {"error", 5}});
    w.add_fault({{"dos", "write"}, {"after", 8192}});
    w.add_fault({{"save", "full"}, {"nth", 9}});
    w.add_fault({{"host", "write"}, {"after", 1 << 30}, {"errno", 5}});
    w.add_fault({{"host", "close"}, {"nth", 99}, {"errno", 28}});
    w.write_world();
    expect_valid(w.world, "world written for a run");
    ASSERT_EQ(w.kestor().signal, SIGKILL);
    const nlohmann::json killed = w.saved();
    // These are ASSERTs because `killed` is const, and indexing a const object by a key it lacks
    // is undefined.
    ASSERT_TRUE(killed["servers"][0]["queues"][0]["jobs"][0].contains("in_service"));
    ASSERT_TRUE(killed["servers"][0]["queues"][0]["jobs"][0]["in_service"].contains("station"));
    expect_valid(killed, "saved by a killed run");
    // The killed run emptied the fault list in `world`, so this one starts without the kill.
    w.kestor();
    expect_valid(w.saved(), "saved after the next run");
    // Has to follow the KESTOR run, which replaced `world`; the change reaches the disk when
    // mundivel() writes the world before starting.
    w.world["connections"][0]["user"] = "SUPERVISOR";
    w.mundivel({"BOB", "FS1", "PRINTQ_0"}, "a");
    expect_valid(w.saved(), "saved after MUNDIVEL");
}

// Puts each text to both judges, the schema and the loader, so that neither accepts a form the
// other refuses.
TEST(WorldSchema, RefusesWhatTheLoaderRefusesForItsForm) {
    struct Case {
        const char* what;
        const char* json;
    } cases[] = {
        {"unknown key", R"({"colour": 1})"},
        {"unknown requester", R"({"requester": "ipx"})"},
        {"country too large", R"({"country": 70000})"},
        {"buffer size 0", R"({"buffer_size": 0})"},
        {"lower-case server", R"({"servers": [{"name": "fs1", "version": "3.11"}]})"},
        {"lower-case user",
         R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["bob"]}]})"},
        {"name too long",
         R"({"servers": [{"name": "FS1", "version": "3.11", "users": ["ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUV"]}]})"},
        {"bad version", R"({"servers": [{"name": "FS1", "version": "3"}]})"},
        {"connection 0", R"({"connections": [{"server": "FS1", "user": "A", "number": 0}]})"},
        {"job without client",
         R"({"servers": [{"name": "FS1", "version": "3.11", "queues": [{"name": "Q", "jobs": [{"number": 1, "file": "f"}]}]}]})"},
        {"bad station",
         R"({"servers": [{"name": "FS1", "version": "3.11", "queues": [{"name": "Q", "attached": [{"connection": 5, "station": "me"}]}]}]})"},
        {"fault with completion and kill",
         R"({"faults": [{"ncp": "72", "completion": 1, "kill": "after"}]})"},
        {"save fault", R"({"faults": [{"save": "empty"}]})"},
    };
    // Each text must be well-formed JSON, as parse() would otherwise throw before the schema is
    // consulted.
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(schema_valid(nlohmann::json::parse(c.json), why)) << c.what;
        // The constructor writes no world.json, so the loader finds just the text of this case,
        // and nothing carries over from the case before.
        WorldDir w;
        { std::ofstream(w.dir / "world.json") << c.json; }
        EXPECT_THROW(nwworld::load_world(w.dir), nwworld::WorldError) << c.what;
    }
}

}  // namespace
