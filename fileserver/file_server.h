// A simulated file server: NCP request bytes in, completion code and reply
// bytes out, for a connection number.
#ifndef NW_FILESERVER_FILE_SERVER_H
#define NW_FILESERVER_FILE_SERVER_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fileserver/file_requests.h"
#include "fileserver/records.h"
#include "fileserver/server_state.h"

namespace fileserver {

class FileServer {
public:
    FileServer(std::string name, uint8_t major_version, uint8_t minor_version);
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    // Building the bindery; each returns the new object's ID. SUPERVISOR gets
    // ID 1, other objects the given ID (0 for a queue: the next free one) or
    // the next free one. The builders
    // throw std::invalid_argument for names, IDs, users or queues that do not
    // fit (a duplicate, an unknown member, an unreadable job file...).
    uint32_t add_user(const std::string& name);
    uint32_t add_user(const std::string& name, uint32_t id);
    uint32_t add_queue(const std::string& name, const std::vector<std::string>& q_servers);
    uint32_t add_queue(const std::string& name, const std::vector<std::string>& q_servers,
                       uint32_t id);
    // The caller vouches for the job's file (the world's loader claims it in files/).
    void add_job(const std::string& queue, const JobSpec& job);
    // Keeps an object ID free for an object that is added later under it.
    void reserve_id(uint32_t id);
    // Changing the bindery and the queues from outside (the world's tool);
    // each throws std::invalid_argument naming what is not there or not allowed.
    void remove_user(const std::string& name);
    void remove_queue(const std::string& name);
    void add_queue_server(const std::string& queue, const std::string& user);
    void remove_queue_server(const std::string& queue, const std::string& user);
    // Removes a job that is not in service; returns what it was.
    JobSpec remove_job(const std::string& queue, uint32_t number);
    // Restoring saved state: a connection attached to a queue as its server,
    // and a job in service by a connection, its file open under `file_handle`
    // (the 4-byte form) when given.
    void attach(const std::string& queue, const Attachment& station);
    void restore_service(const std::string& queue, uint32_t job, const Attachment& station,
                         std::optional<uint32_t> file_handle);

    const std::string& name() const;
    uint8_t major_version() const;
    uint8_t minor_version() const;

    // The workstation's connection `connection` is logged in as bindery object `user`.
    void login(uint16_t connection, const std::string& user);
    void login(uint16_t connection, const std::string& user, const LoginTime& time);

    // One NCP request: `function` and the bytes after the NCP header (for
    // function 23 they start with the 2-byte length and the subfunction).
    Reply handle(uint16_t connection, uint8_t function, std::span<const uint8_t> request);
    // The same for one station on that connection (see Attachment).
    Reply handle(const Attachment& caller, uint8_t function, std::span<const uint8_t> request);
    // NCP 72 (read from file) for one station, as the workstation asked it,
    // the file's bytes written to `out` instead of into reply data
    // (JobFiles::read_into): the reply handle() gives, as a FileRead over `out`.
    FileRead read_file(const Attachment& caller, const ReadRequest& asked, std::span<uint8_t> out) {
        return state_.files.read_into(caller.connection, asked, out);
    }
    // Whether the request changes the server's state when it succeeds; the
    // others only read.
    static bool changes_state(uint8_t function, std::span<const uint8_t> request);

    // What a server does for a connection that has gone: every station for
    // which `gone` says so is detached from every queue, and the jobs it had
    // in service go back. Stations without a name are never asked about.
    // Returns whether anything changed.
    bool release_stations(const std::function<bool(const std::string& station)>& gone);

    // The state a world saves.
    std::vector<UserState> users() const;
    std::vector<QueueState> queues() const;
    // The same for what the stations hold alone: the queues with stations
    // attached or jobs in service, with those jobs only (their numbers and
    // service), without copying the rest of a long queue.
    std::vector<QueueState> station_state() const;
    std::vector<LoginState> logins() const;
    // Files of the jobs finished since the last call; the caller removes them
    // once the state without those jobs is safely stored.
    std::vector<std::filesystem::path> take_finished_files();
    // Why a job file was refused since the last call ("job file F: a link,
    // ..."), for the keeper of the world to say; empty when none was.
    std::string take_refusal_note();
    // The folder the server's job files are opened in (JobFiles::set_folder).
    void set_job_folder(std::shared_ptr<const JobFileFolder> folder);

private:
    Queue& queue_named(const std::string& name);
    Job& job_in(Queue& queue, uint32_t number);

    ServerState state_;
};

}  // namespace fileserver

#endif
