// nwstation: creates, changes and inspects the worlds the programs run in.
// Every change runs under the world's lock on the world as it is on disk and
// is saved before the command ends; a command that fails changes nothing.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "nw_version.h"
#include "tools/common/unknown_option.h"
#include "tools/common/usage_words.h"
#include "world/world.h"
#include "world/world_keeping.h"

namespace {

namespace stdfs = std::filesystem;

// A complaint meant for the user: run() prints its text after the program's name and ends with
// status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Names as the programs send them: upper case.
std::string upper(std::string name) {
    // toupper is defined for values an unsigned char can hold, so a byte of 0x80 or more must not
    // reach it as a negative char.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

void need_world(const stdfs::path& dir) { nwworld::require_world(dir); }

// Text a world can hold: UTF-8, as JSON text must be.
const CLI::Validator kWorldText(
    [](const std::string& text) {
        // The library takes an empty string from a validator as acceptance and any other as the
        // complaint to show.
        return nwworld::is_world_text(text) ? std::string() : std::string("not valid UTF-8 text");
    },
    "");

// FILE's name as a job description: bytes that are not UTF-8 text become '?'.
std::string description_of(const std::string& file) {
    // The directories are dropped: "/tmp/a.txt" is described as "a.txt".
    std::string name = stdfs::path(file).filename().string();
    if (nwworld::is_world_text(name)) return name;
    std::string shown;
    for (const char c : name) shown += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    return shown;
}

fileserver::FileServer& server_in(const nwworld::World& world, const std::string& name) {
    fileserver::FileServer* server = world.server(name);
    // The null pointer is turned into a failure here, so callers get a reference and need no check
    // of their own.
    if (!server) throw Failure("no server '" + name + "' in " + world.dir.string());
    return *server;
}

// Runs a builder of the file server, turning its complaint into a failure.
template <typename F>
void apply(F&& f) {
    // Other exceptions pass through unchanged. That includes a Failure thrown inside f, which is a
    // runtime_error and not an invalid_argument.
    try {
        f();
    } catch (const std::invalid_argument& e) {
        throw Failure(e.what());
    }
}

// A missing directory is created with its parents and an empty one is used as it is. Anything else
// at that path is refused before the lock is taken or a file is written.
void init(const stdfs::path& dir) {
    std::error_code ec;
    if (stdfs::exists(dir, ec)) {
        if (!stdfs::is_directory(dir, ec)) throw Failure(dir.string() + " is not a directory");
        if (!stdfs::is_empty(dir, ec)) throw Failure(dir.string() + " exists and is not empty");
    }
    stdfs::create_directories(dir, ec);
    if (ec) throw Failure("cannot create " + dir.string() + ": " + ec.message());
    // The lock object lives to the end of the function, so it spans the save and the step to the
    // next generation.
    nwworld::WorldLock lock = nwworld::lock_world(dir);
    nwworld::World world = nwworld::demo_world();
    // demo_world() is not told a directory, and save_world() gets nothing but the world, so the
    // directory must be set in between.
    world.dir = dir;
    nwworld::save_world(world);
    lock.next_generation();
}

// Writes all of `bytes` into the new file `copy` and syncs it; removes it and
// throws when it cannot.
void write_copy(const stdfs::path& copy, const std::string& bytes) {
    // O_EXCL makes the open fail when the name exists, so a file already there is never
    // overwritten and the unlink below can only hit a file made here.
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw Failure("cannot create " + copy.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    int error = 0;
    // write may take fewer bytes than asked, so the loop goes on from `done`. Empty input skips
    // the loop and leaves an empty file.
    while (done < bytes.size() && error == 0) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so ENOSPC stands in for it. Without that the loop
        // would spin without progress.
        if (n <= 0)
            error = n < 0 ? errno : ENOSPC;
        else
            done += static_cast<std::size_t>(n);
    }
    // Some write errors show up only at the sync. It also puts the bytes on disk before submit()
    // lets a job name the file.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    ::close(fd);
    // The error was kept in a variable because close and unlink may change errno. The partial file
    // must go here: submit() has not yet noted the copy when this throws, so its own cleanup would
    // miss it.
    if (error != 0) {
        ::unlink(copy.c_str());
        throw Failure("cannot write " + copy.string() + ": " + std::strerror(error));
    }
}

// Returns the whole input in memory, byte for byte. An empty input is no error and gives an empty
// string.
std::string read_input(const std::string& file) {
    if (file == "-") {
        // Stream buffer iterators skip no white space, so blanks and line ends in the job's data
        // survive.
        std::string bytes((std::istreambuf_iterator<char>(std::cin)),
                          std::istreambuf_iterator<char>());
        if (std::cin.bad()) throw Failure("cannot read standard input");
        return bytes;
    }
    // Directories, FIFOs and devices are refused before the open, which on a FIFO would wait for a
    // writer. A symbolic link to a regular file passes.
    if (!stdfs::is_regular_file(file)) throw Failure("no file " + file);
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) throw Failure("cannot open " + file + ": " + std::strerror(errno));
    std::string bytes;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
    // fread returns 0 at the end of the file and on an error alike, and ferror tells them apart.
    // It must be asked before fclose, after which the stream may not be used.
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) throw Failure("cannot read " + file);
    return bytes;
}

// The initial values are the defaults for options left out. An empty description means none was
// given, and submit() then makes one from the file's name.
struct SubmitOptions {
    std::string server, queue, file, client = "SUPERVISOR", description;
    uint16_t type = 0;
};

// The job's number and the name of its copy are both chosen inside the world's change, so two
// submits at once cannot settle on the same ones.
void submit(const stdfs::path& dir, const SubmitOptions& o) {
    need_world(dir);
    // The input is read before the world's change begins, so a slow standard input does not keep
    // others waiting for the lock, and unreadable input fails before anything is touched.
    const std::string bytes = read_input(o.file);
    const std::string server_name = upper(o.server), queue = upper(o.queue);
    // Set once the copy is completely written. The handler at the end uses it to tell whether
    // there is a file to remove.
    std::optional<stdfs::path> copy;
    uint32_t number = 0;
    try {
        nwworld::change_world(dir, [&](nwworld::World& world) {
            fileserver::FileServer& server = server_in(world, server_name);
            bool found = false;
            for (const auto& q : server.queues()) {
                if (q.name != queue) continue;
                found = true;
                // The new number is one above the highest in this queue, and gaps are not filled:
                // jobs 3 and 7 give 8, an empty queue gives 1. Other queues do not count.
                for (const auto& job : q.jobs) number = std::max(number, job.info.number);
            }
            if (!found) throw Failure("no queue '" + queue + "' on " + server_name);
            // Checked before the increment, which would wrap 4294967295 round to 0.
            if (number == 0xFFFFFFFF) throw Failure("no job number is left in " + queue);
            ++number;
            // The copy gets a name of its own under files/: never another job's
            // file, and nothing in the server or queue name can lead it elsewhere.
            std::string stem = server_name + "-" + queue + "-" + std::to_string(number);
            // Server "FS 1", queue "A/B" and number 8 give "FS_1-A_B-8". With slashes and dots
            // replaced, the stem is a single path component.
            for (char& c : stem)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
            stdfs::create_directories(dir / "files");
            stdfs::path name = dir / "files" / stem;
            // Two queues such as "A/B" and "A_B" share a stem, and an earlier file may still be
            // there, so the names tried are the stem, then stem.2, stem.3 and so on.
            for (int n = 2; stdfs::exists(name); ++n)
                name = dir / "files" / (stem + "." + std::to_string(n));
            write_copy(name, bytes);
            copy = name;

            fileserver::JobSpec job;
            job.number = number;
            job.file = name;
            job.type = o.type;
            // The description given wins, then a fixed text for standard input, then the file's
            // name. An empty --description counts as not given.
            job.description = !o.description.empty() ? o.description
                              : o.file == "-"        ? std::string("standard input")
                                                     : description_of(o.file);
            job.client = upper(o.client);
            // When add_job refuses the job, for instance over its client, the exception leaves the
            // change and reaches the handler below, which removes the copy.
            apply([&] { server.add_job(queue, job); });
        });
    } catch (...) {
        // The world does not name the copy: it goes.
        std::error_code ec;
        // The error_code form does not throw, so a copy that cannot be removed does not hide the
        // first complaint, which is thrown on. This also covers a failure of change_world after
        // the callback has returned.
        if (copy) stdfs::remove(*copy, ec);
        throw;
    }
    // Reached after change_world has returned, so the number printed belongs to a job that is in
    // the saved world.
    std::cout << "job " << number << " queued in " << queue << " on " << server_name << "\n";
}

void show(const stdfs::path& dir) {
    need_world(dir);
    std::cout << nwworld::world_json(nwworld::open_world(dir));
}

void jobs(const stdfs::path& dir) {
    need_world(dir);
    const nwworld::World world = nwworld::open_world(dir);
    // The widths are minimums: a longer name pushes the rest of its row to the right and is not
    // cut.
    std::printf("%-12s %-16s %10s %10s %5s  %-16s %s\n", "SERVER", "QUEUE", "JOB", "SIZE", "TYPE",
                "CLIENT", "STATE");
    for (const auto& s : world.servers)
        for (const auto& q : s->queues())
            for (const auto& job : q.jobs) {
                const auto size = nwworld::job_file_size(job.info);
                // Being in service takes precedence: a held job that a connection is servicing
                // shows the connection.
                std::string state = job.info.hold ? "held" : "queued";
                if (job.serviced_by)
                    state = "in service by connection " + std::to_string(*job.serviced_by);
                // The size is a "?" when the job's file gives none. The temporary string behind
                // c_str() lives until the whole printf call has ended, so the pointer stays valid.
                std::printf("%-12s %-16s %10u %10s %5u  %-16s %s\n", s->name().c_str(),
                            q.name.c_str(), static_cast<unsigned>(job.info.number),
                            size ? std::to_string(*size).c_str() : "?", job.info.type,
                            job.info.client.c_str(), state.c_str());
            }
}

void check(const stdfs::path& dir) {
    need_world(dir);
    // Nothing is written, so a shared lock is enough. It is held until the function ends, past the
    // load.
    nwworld::WorldLock lock = nwworld::lock_world(dir, nwworld::LockMode::Shared);
    // The loaded world is dropped. A complaint comes as an exception, which run() prints with
    // status 1, so reaching the next line is the verdict.
    nwworld::load_world(dir);
    std::cout << dir.string() << ": the world is fine\n";
}

// The connection of `world` to change: on `server` (or the first one), with
// `number` (or the first on that server).
nwworld::ConnectionConfig& connection_in(nwworld::World& world, const std::string& server,
                                         std::optional<uint16_t> number) {
    // The first match in the world's order wins. A number without a server takes the first
    // connection of that number on any server. The result refers into `world`, so it is good only
    // as long as that list is unchanged.
    for (auto& c : world.connections)
        if ((server.empty() || c.server == server) && (!number || c.number == *number)) return c;
    throw Failure("no such connection in " + world.dir.string());
}

void login(const stdfs::path& dir, const std::string& user, const std::string& server,
           std::optional<uint16_t> number) {
    need_world(dir);
    nwworld::change_world(dir, [&](nwworld::World& world) {
        // An empty server name stays empty through upper() and so still means any server. The
        // server itself is then looked up by the name in the connection found.
        nwworld::ConnectionConfig& c = connection_in(world, upper(server), number);
        fileserver::FileServer& s = server_in(world, c.server);
        // A connection that is logged in already keeps its login time when its user changes;
        // otherwise the default time is used. The old time must be read before login() is called.
        fileserver::LoginTime time = fileserver::kDefaultLoginTime;
        for (const auto& l : s.logins())
            if (l.connection == c.number) time = l.time;
        apply([&] { s.login(c.number, upper(user), time); });
        // The user is recorded twice, in the server's logins and in the world's connection. This
        // one is set last, so a login that is refused leaves the connection as it was.
        c.user = upper(user);
    });
}

// A name `server` has already, refused before the bindery would call it a
// duplicate object, as it calls one in a damaged world.
template <typename States>
void refuse_existing(const States& existing, const std::string& name,
                     const fileserver::FileServer& server) {
    // The comparison is exact, so the caller must pass the name already in upper case.
    for (const auto& e : existing)
        if (e.name == name) throw Failure(name + " already exists on " + server.name());
}

// A change to one server of the world.
template <typename F>
void on_server(const stdfs::path& dir, const std::string& server, F&& f) {
    need_world(dir);
    // The server is looked up inside the change, so `f` works on the world as just read and must
    // not keep the reference. Any exception from `f` leaves through change_world: invalid_argument
    // as a Failure, others as they are.
    nwworld::change_world(dir, [&](nwworld::World& world) {
        fileserver::FileServer& s = server_in(world, upper(server));
        apply([&] { f(s); });
    });
}

// Accepts plain decimal digits, leading zeros included. The error thrown is one of the library's
// parse errors, so from the check in parse() it ends the program with status 2.
uint32_t job_number(const std::string& text) {
    std::size_t used = 0;
    unsigned long long n = 0;
    try {
        // stoull is lenient: it skips leading blanks, takes a sign and stops at the first
        // character that is no digit. `used` tells how far it came, so "12x" gives 12 with 2 of 3
        // characters used and is refused below.
        n = std::stoull(text, &used);
    } catch (const std::exception&) {
        // Text without a number, or one too large for the type, leaves n at 0, and that alone gets
        // it refused, even when the text is empty and `used` equals its size.
        used = 0;
    }
    // "-1" wraps to a huge value and fails the upper limit. " 7" and "+7" are used up whole and in
    // range, so the test of the first character is what refuses them.
    if (used != text.size() || n == 0 || n > 0xFFFFFFFF ||
        !std::isdigit(static_cast<unsigned char>(text[0])))
        throw CLI::ValidationError("NUMBER",
                                   "'" + text + "' is not a job number from 1 to 4294967295");
    return static_cast<uint32_t>(n);
}

// What the command line gives, for whichever subcommand it names.
struct Arguments {
    // One object serves all subcommands: the options are bound to these fields by reference, and
    // those of subcommands not named keep their initial values. submit has a server and queue of
    // its own in `submit`.
    std::string dir, server, queue, user, number;
    std::optional<uint16_t> connection;
    SubmitOptions submit;
};

// A subcommand: its words and options, a check of its words once they are
// parsed (a usage error when they are wrong), and what it does.
struct Command {
    // The App belongs to the library's parent App; after the parse it converts to true when its
    // subcommand was given. The two functions are plain pointers, so their lambdas cannot capture
    // and must take what they need from Arguments.
    CLI::App* words;
    void (*check)(const Arguments&);  // nullptr: the parse checks all
    void (*run)(const Arguments&);
};

// A subcommand whose first word is the world directory.
CLI::App* subcommand(CLI::App& app, const char* name, const char* what, Arguments& into) {
    // The option keeps a reference to into.dir and fills it during the parse, long after this
    // function has returned.
    CLI::App* c = app.add_subcommand(name, what);
    c->add_option("DIR", into.dir, "World directory")->required();
    return c;
}

// The words after DIR of a change to one server: SERVER, then QUEUE or
// USER or both.
CLI::App* server_subcommand(CLI::App& app, const char* name, const char* what, Arguments& into,
                            bool with_queue, bool with_user) {
    // Words without dashes are filled in the order they were added, so this order is the command's
    // syntax: DIR, SERVER, then QUEUE before USER.
    CLI::App* c = subcommand(app, name, what, into);
    c->add_option("SERVER", into.server, "File server name")->required()->check(kWorldText);
    if (with_queue)
        c->add_option("QUEUE", into.queue, "Print queue name")->required()->check(kWorldText);
    if (with_user)
        c->add_option("USER", into.user, "Bindery user name")->required()->check(kWorldText);
    return c;
}

Command init_command(CLI::App& app, Arguments& into) {
    return {subcommand(app, "init", "Write the demo world into DIR (new or empty)", into), nullptr,
            [](const Arguments& a) { init(a.dir); }};
}

Command submit_command(CLI::App& app, Arguments& into) {
    CLI::App* c =
        subcommand(app, "submit", "Queue a job with a copy of FILE's bytes (- for standard input)",
                   into);
    // These words go to into.submit, not to the fields of the same names in Arguments that the
    // other commands use.
    SubmitOptions& o = into.submit;
    c->add_option("SERVER", o.server, "File server name")->required()->check(kWorldText);
    c->add_option("QUEUE", o.queue, "Print queue name")->required()->check(kWorldText);
    // FILE has no text check: a file name need not be UTF-8, and description_of() makes it fit for
    // the world.
    c->add_option("FILE", o.file, "File whose bytes the job holds, - for standard input")
        ->required();
    // The limit matches the uint16_t that holds the type.
    c->add_option("--type", o.type, "Job type (0 to 65535)")
        ->check(tools::whole_number("a job type", 0, 0xFFFF));
    // default_str sets what the help shows; the value itself comes from SubmitOptions, so the two
    // must be changed together.
    c->add_option("--client", o.client, "Bindery user who queues the job")
        ->default_str("SUPERVISOR")
        ->check(kWorldText);
    c->add_option("--description", o.description, "Job description (default: FILE's name)")
        ->check(kWorldText);
    return {c, nullptr, [](const Arguments& a) { submit(a.dir, a.submit); }};
}

Command show_command(CLI::App& app, Arguments& into) {
    return {subcommand(app, "show", "Print the world with its saved state as JSON", into), nullptr,
            [](const Arguments& a) { show(a.dir); }};
}

Command jobs_command(CLI::App& app, Arguments& into) {
    return {subcommand(app, "jobs", "List every queue's jobs: number, size, type, client, state",
                       into),
            nullptr, [](const Arguments& a) { jobs(a.dir); }};
}

Command check_command(CLI::App& app, Arguments& into) {
    // The exit status carries the answer too: 0 for a world that loads, 1 with the complaint
    // otherwise.
    return {subcommand(app, "check", "Say what is wrong with the world, or that it is fine", into),
            nullptr, [](const Arguments& a) { check(a.dir); }};
}

Command login_command(CLI::App& app, Arguments& into) {
    CLI::App* c = subcommand(app, "login",
                             "Log a connection in as USER (default: the first connection)", into);
    c->add_option("USER", into.user, "Bindery user name")->required()->check(kWorldText);
    c->add_option("--server", into.server, "The connection's file server")->check(kWorldText);
    // The field is an optional, so leaving the option out stays distinct from any number and means
    // no restriction.
    c->add_option("--number", into.connection, "The connection's number on that server")
        ->check(tools::whole_number("a connection number", 1, 0xFFFF));
    return {c, nullptr, [](const Arguments& a) { login(a.dir, a.user, a.server, a.connection); }};
}

Command add_user_command(CLI::App& app, Arguments& into) {
    return {server_subcommand(app, "add-user", "Add a user to a server's bindery", into, false,
                              true),
            nullptr, [](const Arguments& a) {
                on_server(a.dir, a.server, [&](fileserver::FileServer& s) {
                    // Looks among the users only; a clash with another kind of object is left to
                    // add_user. It runs inside the same change as the addition, so no other
                    // command can add the name in between.
                    refuse_existing(s.users(), upper(a.user), s);
                    s.add_user(upper(a.user));
                });
            }};
}

Command remove_user_command(CLI::App& app, Arguments& into) {
    return {server_subcommand(app, "remove-user", "Remove a user from a server's bindery", into,
                              false, true),
            nullptr, [](const Arguments& a) {
                on_server(a.dir, a.server,
                          [&](fileserver::FileServer& s) { s.remove_user(upper(a.user)); });
            }};
}

Command add_queue_command(CLI::App& app, Arguments& into) {
    return {server_subcommand(app, "add-queue", "Add an empty print queue", into, true, false),
            nullptr, [](const Arguments& a) {
                on_server(a.dir, a.server, [&](fileserver::FileServer& s) {
                    // As with add-user, this looks at one kind of object, here the queues.
                    refuse_existing(s.queues(), upper(a.queue), s);
                    s.add_queue(upper(a.queue), {});
                });
            }};
}

Command remove_queue_command(CLI::App& app, Arguments& into) {
    return {server_subcommand(app, "remove-queue", "Remove a print queue and its jobs", into, true,
                              false),
            nullptr, [](const Arguments& a) {
                on_server(a.dir, a.server,
                          [&](fileserver::FileServer& s) { s.remove_queue(upper(a.queue)); });
            }};
}

Command add_member_command(CLI::App& app, Arguments& into) {
    return {server_subcommand(app, "add-member", "Add USER to the queue's Q_SERVERS", into, true,
                              true),
            nullptr, [](const Arguments& a) {
                on_server(a.dir, a.server, [&](fileserver::FileServer& s) {
                    // Queue first, user second: both are strings, so the compiler would not notice
                    // them swapped.
                    s.add_queue_server(upper(a.queue), upper(a.user));
                });
            }};
}

Command remove_member_command(CLI::App& app, Arguments& into) {
    return {server_subcommand(app, "remove-member", "Remove USER from the queue's Q_SERVERS", into,
                              true, true),
            nullptr, [](const Arguments& a) {
                on_server(a.dir, a.server, [&](fileserver::FileServer& s) {
                    s.remove_queue_server(upper(a.queue), upper(a.user));
                });
            }};
}

Command remove_job_command(CLI::App& app, Arguments& into) {
    CLI::App* c =
        server_subcommand(app, "remove-job", "Remove a job that is not in service, and its file",
                          into, true, false);
    c->add_option("NUMBER", into.number, "Job number")->required();
    // Called for its complaint alone: a bad number becomes a usage error with status 2 before the
    // world is touched. The run below converts the same text again, which is why Arguments keeps
    // it as a string.
    return {c, [](const Arguments& a) { job_number(a.number); },
            [](const Arguments& a) {
                on_server(a.dir, a.server, [&](fileserver::FileServer& s) {
                    s.remove_job(upper(a.queue), job_number(a.number));
                });
            }};
}

// Every subcommand, in the order --help lists them.
std::vector<Command> add_commands(CLI::App& app, Arguments& into) {
    // A braced list is evaluated from left to right, so the subcommands are registered in the
    // order written here.
    return {init_command(app, into),       submit_command(app, into),
            show_command(app, into),       jobs_command(app, into),
            check_command(app, into),      login_command(app, into),
            add_user_command(app, into),   remove_user_command(app, into),
            add_queue_command(app, into),  remove_queue_command(app, into),
            add_member_command(app, into), remove_member_command(app, into),
            remove_job_command(app, into)};
}

// An unknown option or subcommand, refused before the library would say
// so in its own words: status 2, or nothing when every word is known.
std::optional<int> refuse_unknown_words(const CLI::App& app, int argc, char** argv) {
    // Options are looked at first, so a command line with both an unknown option and an unknown
    // subcommand complains about the option.
    if (const auto option = tools::unknown_option(app, argc, argv)) {
        std::cerr << "nwstation: unknown option " << *option
                  << "\nRun with --help for more information.\n";
        return 2;
    }
    // Only the first word is tested. With no words at all nothing is refused here, and the parse
    // then complains about the missing subcommand.
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        // Called with an empty filter, get_subcommands returns all that are defined; without an
        // argument it would return those parsed, and none is yet.
        for (const CLI::App* c : app.get_subcommands({})) known = known || c->get_name() == argv[1];
        if (!known) {
            std::cerr << "nwstation: unknown subcommand '" << argv[1]
                      << "'\nRun with --help for more information.\n";
            return 2;
        }
    }
    return std::nullopt;
}

// Parses the command line and checks the given subcommand's words: the
// status to end with for help, the version or a usage error; nothing when
// the subcommand is to run.
std::optional<int> parse(CLI::App& app, int argc, char** argv, const Arguments& a,
                         const std::vector<Command>& commands) {
    try {
        app.parse(argc, argv);
        // The checks run inside the try so that a complaint from one is reported just like an
        // error of the parse itself.
        for (const Command& c : commands)
            if (*c.words && c.check) c.check(a);
    } catch (const CLI::CallForHelp& e) {
        // Help and version arrive as exceptions derived from ParseError, so their handlers must
        // stand before that one. exit() prints the text and gives the status for success.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "nwstation: " << tools::usage_complaint(app, e)
                  << "\nRun with --help for more information.\n";
        return 2;
    }
    return std::nullopt;
}

// Runs the given subcommand: status 0, or 1 with its complaint.
int run(const Arguments& a, const std::vector<Command>& commands) {
    // Whatever a command throws ends here as one line on standard error, be it a Failure, a
    // library error or a file system error.
    try {
        // The parse has made sure that exactly one subcommand was given, so one of these runs.
        for (const Command& c : commands)
            if (*c.words) c.run(a);
    } catch (const std::exception& e) {
        std::cerr << "nwstation: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A file size limit is a full disk: the write fails with EFBIG and says so.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{
        "Creates, changes and inspects the worlds of the simulated workstation.\n"
        "Names (servers, users, queues) are upper-cased, as the programs send them.",
        "nwstation"};
    // The version is joined to the text as adjacent literals, so NW_VERSION must be a string
    // literal.
    app.set_version_flag("--version", "nwstation " NW_VERSION);
    app.require_subcommand(1);
    // Must outlive the parse and the run, since the options registered below write into it by
    // reference.
    Arguments arguments;
    const std::vector<Command> commands = add_commands(app, arguments);
    // The order matters: unknown words are refused in this program's own wording before the
    // library parses, and the world is not touched until both steps pass. Usage errors end with 2,
    // a command that fails with 1.
    if (const auto status = refuse_unknown_words(app, argc, argv)) return *status;
    if (const auto status = parse(app, argc, argv, arguments, commands)) return *status;
    return run(arguments, commands);
}
