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

#include "nw_version.h"
#include "tools/common/unknown_option.h"
#include "tools/common/usage_words.h"
#include "world/world.h"
#include "world/world_keeping.h"

namespace {

namespace stdfs = std::filesystem;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Names as the programs send them: upper case.
std::string upper(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

void need_world(const stdfs::path& dir) { ws::require_world(dir); }

// Text a world can hold: UTF-8, as JSON text must be.
const CLI::Validator kWorldText(
    [](const std::string& text) {
        return ws::is_world_text(text) ? std::string() : std::string("not valid UTF-8 text");
    },
    "");

// FILE's name as a job description: bytes that are not UTF-8 text become '?'.
std::string description_of(const std::string& file) {
    std::string name = stdfs::path(file).filename().string();
    if (ws::is_world_text(name)) return name;
    std::string shown;
    for (const char c : name) shown += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    return shown;
}

fileserver::FileServer& server_in(const ws::World& world, const std::string& name) {
    fileserver::FileServer* server = world.server(name);
    if (!server) throw Failure("no server '" + name + "' in " + world.dir.string());
    return *server;
}

// Runs a builder of the file server, turning its complaint into a failure.
template <typename F>
void apply(F&& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        throw Failure(e.what());
    }
}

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
    lock.next_generation();
}

// Writes all of `bytes` into the new file `copy` and syncs it; removes it and
// throws when it cannot.
void write_copy(const stdfs::path& copy, const std::string& bytes) {
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw Failure("cannot create " + copy.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size() && error == 0) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            error = n < 0 ? errno : ENOSPC;
        else
            done += static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    ::close(fd);
    if (error != 0) {
        ::unlink(copy.c_str());
        throw Failure("cannot write " + copy.string() + ": " + std::strerror(error));
    }
}

std::string read_input(const std::string& file) {
    if (file == "-") {
        std::string bytes((std::istreambuf_iterator<char>(std::cin)),
                          std::istreambuf_iterator<char>());
        if (std::cin.bad()) throw Failure("cannot read standard input");
        return bytes;
    }
    if (!stdfs::is_regular_file(file)) throw Failure("no file " + file);
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) throw Failure("cannot open " + file + ": " + std::strerror(errno));
    std::string bytes;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) throw Failure("cannot read " + file);
    return bytes;
}

struct SubmitOptions {
    std::string server, queue, file, client = "SUPERVISOR", description;
    uint16_t type = 0;
};

void submit(const stdfs::path& dir, const SubmitOptions& o) {
    need_world(dir);
    const std::string bytes = read_input(o.file);
    const std::string server_name = upper(o.server), queue = upper(o.queue);
    std::optional<stdfs::path> copy;
    uint32_t number = 0;
    try {
        ws::change_world(dir, [&](ws::World& world) {
            fileserver::FileServer& server = server_in(world, server_name);
            bool found = false;
            for (const auto& q : server.queues()) {
                if (q.name != queue) continue;
                found = true;
                for (const auto& job : q.jobs) number = std::max(number, job.info.number);
            }
            if (!found) throw Failure("no queue '" + queue + "' on " + server_name);
            if (number == 0xFFFFFFFF) throw Failure("no job number is left in " + queue);
            ++number;
            // The copy gets a name of its own under files/: never another job's
            // file, and nothing in the server or queue name can lead it elsewhere.
            std::string stem = server_name + "-" + queue + "-" + std::to_string(number);
            for (char& c : stem)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
            stdfs::create_directories(dir / "files");
            stdfs::path name = dir / "files" / stem;
            for (int n = 2; stdfs::exists(name); ++n)
                name = dir / "files" / (stem + "." + std::to_string(n));
            write_copy(name, bytes);
            copy = name;

            fileserver::JobSpec job;
            job.number = number;
            job.file = name;
            job.type = o.type;
            job.description = !o.description.empty() ? o.description
                              : o.file == "-"        ? std::string("standard input")
                                                     : description_of(o.file);
            job.client = upper(o.client);
            apply([&] { server.add_job(queue, job); });
        });
    } catch (...) {
        // The world does not name the copy: it goes.
        std::error_code ec;
        if (copy) stdfs::remove(*copy, ec);
        throw;
    }
    std::cout << "job " << number << " queued in " << queue << " on " << server_name << "\n";
}

void show(const stdfs::path& dir) {
    need_world(dir);
    std::cout << ws::world_json(ws::open_world(dir));
}

void jobs(const stdfs::path& dir) {
    need_world(dir);
    const ws::World world = ws::open_world(dir);
    std::printf("%-12s %-16s %10s %10s %5s  %-16s %s\n", "SERVER", "QUEUE", "JOB", "SIZE", "TYPE",
                "CLIENT", "STATE");
    for (const auto& s : world.servers)
        for (const auto& q : s->queues())
            for (const auto& job : q.jobs) {
                const auto size = ws::job_file_size(job.info);
                std::string state = job.info.hold ? "held" : "queued";
                if (job.serviced_by)
                    state = "in service by connection " + std::to_string(*job.serviced_by);
                std::printf("%-12s %-16s %10u %10s %5u  %-16s %s\n", s->name().c_str(),
                            q.name.c_str(), static_cast<unsigned>(job.info.number),
                            size ? std::to_string(*size).c_str() : "?", job.info.type,
                            job.info.client.c_str(), state.c_str());
            }
}

void check(const stdfs::path& dir) {
    need_world(dir);
    ws::WorldLock lock = ws::lock_world(dir, ws::LockMode::Shared);
    ws::load_world(dir);
    std::cout << dir.string() << ": the world is fine\n";
}

// The connection of `world` to change: on `server` (or the first one), with
// `number` (or the first on that server).
ws::ConnectionConfig& connection_in(ws::World& world, const std::string& server,
                                    std::optional<uint16_t> number) {
    for (auto& c : world.connections)
        if ((server.empty() || c.server == server) && (!number || c.number == *number)) return c;
    throw Failure("no such connection in " + world.dir.string());
}

void login(const stdfs::path& dir, const std::string& user, const std::string& server,
           std::optional<uint16_t> number) {
    need_world(dir);
    ws::change_world(dir, [&](ws::World& world) {
        ws::ConnectionConfig& c = connection_in(world, upper(server), number);
        fileserver::FileServer& s = server_in(world, c.server);
        fileserver::LoginTime time = fileserver::kDefaultLoginTime;
        for (const auto& l : s.logins())
            if (l.connection == c.number) time = l.time;
        apply([&] { s.login(c.number, upper(user), time); });
        c.user = upper(user);
    });
}

// A name `server` has already, refused before the bindery would call it a
// duplicate object, as it calls one in a damaged world.
template <typename States>
void refuse_existing(const States& existing, const std::string& name,
                     const fileserver::FileServer& server) {
    for (const auto& e : existing)
        if (e.name == name) throw Failure(name + " already exists on " + server.name());
}

// A change to one server of the world.
template <typename F>
void on_server(const stdfs::path& dir, const std::string& server, F&& f) {
    need_world(dir);
    ws::change_world(dir, [&](ws::World& world) {
        fileserver::FileServer& s = server_in(world, upper(server));
        apply([&] { f(s); });
    });
}

uint32_t job_number(const std::string& text) {
    std::size_t used = 0;
    unsigned long long n = 0;
    try {
        n = std::stoull(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || n == 0 || n > 0xFFFFFFFF ||
        !std::isdigit(static_cast<unsigned char>(text[0])))
        throw CLI::ValidationError("NUMBER",
                                   "'" + text + "' is not a job number from 1 to 4294967295");
    return static_cast<uint32_t>(n);
}

}  // namespace

int main(int argc, char** argv) {
    // A file size limit is a full disk: the write fails with EFBIG and says so.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{
        "Creates, changes and inspects the worlds of the simulated workstation.\n"
        "Names (servers, users, queues) are upper-cased, as the programs send them.",
        "nwstation"};
    app.set_version_flag("--version", "nwstation " NW_VERSION);
    app.require_subcommand(1);

    std::string dir, server, queue, user, number;
    std::optional<uint16_t> connection;
    SubmitOptions submit_options;

    auto dir_option = [&](CLI::App* c) {
        c->add_option("DIR", dir, "World directory")->required();
    };
    auto words = [&](CLI::App* c, bool with_queue, bool with_user) {
        dir_option(c);
        c->add_option("SERVER", server, "File server name")->required()->check(kWorldText);
        if (with_queue)
            c->add_option("QUEUE", queue, "Print queue name")->required()->check(kWorldText);
        if (with_user)
            c->add_option("USER", user, "Bindery user name")->required()->check(kWorldText);
    };

    auto* init_cmd = app.add_subcommand("init", "Write the demo world into DIR (new or empty)");
    dir_option(init_cmd);

    auto* submit_cmd =
        app.add_subcommand("submit",
                           "Queue a job with a copy of FILE's bytes (- for standard input)");
    dir_option(submit_cmd);
    submit_cmd->add_option("SERVER", submit_options.server, "File server name")
        ->required()
        ->check(kWorldText);
    submit_cmd->add_option("QUEUE", submit_options.queue, "Print queue name")
        ->required()
        ->check(kWorldText);
    submit_cmd
        ->add_option("FILE", submit_options.file,
                     "File whose bytes the job holds, - for standard input")
        ->required();
    submit_cmd->add_option("--type", submit_options.type, "Job type (0 to 65535)")
        ->check(tools::whole_number("a job type", 0, 0xFFFF));
    submit_cmd->add_option("--client", submit_options.client, "Bindery user who queues the job")
        ->default_str("SUPERVISOR")
        ->check(kWorldText);
    submit_cmd
        ->add_option("--description", submit_options.description,
                     "Job description (default: FILE's name)")
        ->check(kWorldText);

    auto* show_cmd = app.add_subcommand("show", "Print the world with its saved state as JSON");
    dir_option(show_cmd);
    auto* jobs_cmd =
        app.add_subcommand("jobs", "List every queue's jobs: number, size, type, client, state");
    dir_option(jobs_cmd);
    auto* check_cmd =
        app.add_subcommand("check", "Say what is wrong with the world, or that it is fine");
    dir_option(check_cmd);

    auto* login_cmd =
        app.add_subcommand("login", "Log a connection in as USER (default: the first connection)");
    dir_option(login_cmd);
    login_cmd->add_option("USER", user, "Bindery user name")->required()->check(kWorldText);
    login_cmd->add_option("--server", server, "The connection's file server")->check(kWorldText);
    login_cmd->add_option("--number", connection, "The connection's number on that server")
        ->check(tools::whole_number("a connection number", 1, 0xFFFF));

    auto* add_user_cmd = app.add_subcommand("add-user", "Add a user to a server's bindery");
    words(add_user_cmd, false, true);
    auto* remove_user_cmd =
        app.add_subcommand("remove-user", "Remove a user from a server's bindery");
    words(remove_user_cmd, false, true);
    auto* add_queue_cmd = app.add_subcommand("add-queue", "Add an empty print queue");
    words(add_queue_cmd, true, false);
    auto* remove_queue_cmd =
        app.add_subcommand("remove-queue", "Remove a print queue and its jobs");
    words(remove_queue_cmd, true, false);
    auto* add_member_cmd = app.add_subcommand("add-member", "Add USER to the queue's Q_SERVERS");
    words(add_member_cmd, true, true);
    auto* remove_member_cmd =
        app.add_subcommand("remove-member", "Remove USER from the queue's Q_SERVERS");
    words(remove_member_cmd, true, true);
    auto* remove_job_cmd =
        app.add_subcommand("remove-job", "Remove a job that is not in service, and its file");
    words(remove_job_cmd, true, false);
    remove_job_cmd->add_option("NUMBER", number, "Job number")->required();

    if (const auto option = tools::unknown_option(app, argc, argv)) {
        std::cerr << "nwstation: unknown option " << *option
                  << "\nRun with --help for more information.\n";
        return 2;
    }
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        for (const CLI::App* c : app.get_subcommands({})) known = known || c->get_name() == argv[1];
        if (!known) {
            std::cerr << "nwstation: unknown subcommand '" << argv[1]
                      << "'\nRun with --help for more information.\n";
            return 2;
        }
    }
    try {
        app.parse(argc, argv);
        if (*remove_job_cmd) job_number(number);
    } catch (const CLI::CallForHelp& e) {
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

    try {
        if (*init_cmd) init(dir);
        if (*submit_cmd) submit(dir, submit_options);
        if (*show_cmd) show(dir);
        if (*jobs_cmd) jobs(dir);
        if (*check_cmd) check(dir);
        if (*login_cmd) login(dir, user, server, connection);
        if (*add_user_cmd)
            on_server(dir, server, [&](fileserver::FileServer& s) {
                refuse_existing(s.users(), upper(user), s);
                s.add_user(upper(user));
            });
        if (*remove_user_cmd)
            on_server(dir, server, [&](fileserver::FileServer& s) { s.remove_user(upper(user)); });
        if (*add_queue_cmd)
            on_server(dir, server, [&](fileserver::FileServer& s) {
                refuse_existing(s.queues(), upper(queue), s);
                s.add_queue(upper(queue), {});
            });
        if (*remove_queue_cmd)
            on_server(dir, server,
                      [&](fileserver::FileServer& s) { s.remove_queue(upper(queue)); });
        if (*add_member_cmd)
            on_server(dir, server, [&](fileserver::FileServer& s) {
                s.add_queue_server(upper(queue), upper(user));
            });
        if (*remove_member_cmd)
            on_server(dir, server, [&](fileserver::FileServer& s) {
                s.remove_queue_server(upper(queue), upper(user));
            });
        if (*remove_job_cmd)
            on_server(dir, server, [&](fileserver::FileServer& s) {
                s.remove_job(upper(queue), job_number(number));
            });
    } catch (const std::exception& e) {
        std::cerr << "nwstation: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
