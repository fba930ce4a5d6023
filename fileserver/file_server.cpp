#include "fileserver/file_server.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <utility>

namespace fileserver {

FileServer::FileServer(std::string name, uint8_t major_version, uint8_t minor_version) {
    state_.name = std::move(name);
    state_.major_version = major_version;
    state_.minor_version = minor_version;
}

const std::string& FileServer::name() const { return state_.name; }
uint8_t FileServer::major_version() const { return state_.major_version; }
uint8_t FileServer::minor_version() const { return state_.minor_version; }

uint32_t FileServer::add_user(const std::string& name) {
    return state_.bindery.add(name, kObjectUser);
}

uint32_t FileServer::add_user(const std::string& name, uint32_t id) {
    return state_.bindery.add(name, kObjectUser, id);
}

uint32_t FileServer::add_queue(const std::string& name, const std::vector<std::string>& q_servers) {
    return add_queue(name, q_servers, 0);
}

uint32_t FileServer::add_queue(const std::string& name, const std::vector<std::string>& q_servers,
                               uint32_t id) {
    // The names are turned into IDs before the queue is added, so an unknown or repeated member
    // throws without leaving a half-built queue behind.
    std::vector<uint32_t> members;
    for (const auto& m : q_servers) {
        const BinderyObject* user = state_.bindery.find(m, kObjectUser);
        if (!user) throw std::invalid_argument("Q_SERVERS member '" + m + "' is not a user");
        if (std::find(members.begin(), members.end(), user->id) != members.end())
            throw std::invalid_argument("Q_SERVERS member '" + m + "' is listed twice");
        members.push_back(user->id);
    }
    // 0 stands for "no ID given" and must not be passed on, because the bindery refuses 0 as an
    // object ID.
    uint32_t queue_id = id ? state_.bindery.add(name, kObjectPrintQueue, id)
                           : state_.bindery.add(name, kObjectPrintQueue);
    state_.bindery.find(queue_id)->q_servers = std::move(members);
    state_.queues.push_back(Queue{queue_id, {}, {}, 0});
    return queue_id;
}

// Finds the bindery object by name, then the Queue by that object's ID; either one missing throws.
// The reference is into the server's own list, so don't hold it while queues are added or removed.
Queue& FileServer::queue_named(const std::string& name) {
    const BinderyObject* o = state_.bindery.find(name, kObjectPrintQueue);
    Queue* q = o ? state_.queue(o->id) : nullptr;
    if (!q) throw std::invalid_argument("no queue '" + name + "'");
    return *q;
}

Job& FileServer::job_in(Queue& queue, uint32_t number) {
    for (auto& j : queue.jobs)
        if (j.info.number == number) return j;
    throw std::invalid_argument("no job " + std::to_string(number));
}

void FileServer::add_job(const std::string& queue, const JobSpec& job) {
    Queue& q = queue_named(queue);
    if (job.number == 0) throw std::invalid_argument("job number 0 is not allowed");
    // The server would list such a job by its low 16 bits and then not find it.
    if (job.number > kHighestOlderJobNumber &&
        !knows_newer_queue_requests(state_.version_number())) {
        char version[8];
        std::snprintf(version, sizeof version, "%u.%u", static_cast<unsigned>(state_.major_version),
                      static_cast<unsigned>(state_.minor_version));
        throw std::invalid_argument("job " + std::to_string(job.number) +
                                    " does not fit a server of version " + version +
                                    ", whose job numbers are 1 to 65535");
    }
    // Worlds list their jobs in ascending order: a number above every earlier
    // one needs no search for a twin.
    if (job.number <= q.highest_number)
        for (const auto& j : q.jobs)
            if (j.info.number == job.number)
                throw std::invalid_argument("job " + std::to_string(job.number) + " exists twice");
    if (!state_.bindery.find(job.client, kObjectUser))
        throw std::invalid_argument("job client '" + job.client + "' is not a user");
    q.jobs.push_back(Job{job, {}, {}, {}});
    q.highest_number = std::max(q.highest_number, job.number);
}

void FileServer::reserve_id(uint32_t id) { state_.bindery.reserve(id); }

void FileServer::remove_user(const std::string& name) {
    const BinderyObject* user = state_.bindery.find(name, kObjectUser);
    if (!user) throw std::invalid_argument("no user '" + name + "'");
    if (user->id == kSupervisorId) throw std::invalid_argument("SUPERVISOR cannot be removed");
    // Copied out because `user` points into the object list, which the removal below changes.
    const uint32_t id = user->id;
    // A login stores only the object ID, and logins() follows it without a null test, so a user
    // who is logged in has to stay.
    for (const auto& [connection, login] : state_.logins)
        if (login.object_id == id)
            throw std::invalid_argument("'" + name + "' is logged in at connection " +
                                        std::to_string(connection));
    for (const auto& q : state_.queues)
        for (const auto& job : q.jobs)
            if (job.info.client == name)
                throw std::invalid_argument("'" + name + "' queued job " +
                                            std::to_string(job.info.number) + " in " +
                                            state_.bindery.find(q.id)->name);
    // Membership goes before the object: queues() looks up each member ID and uses the result
    // unchecked, so an ID left in a set would make it follow a null pointer.
    for (auto& o : state_.bindery.objects_mutable()) std::erase(o.q_servers, id);
    state_.bindery.remove(id);
}

void FileServer::remove_queue(const std::string& name) {
    Queue& q = queue_named(name);
    // All jobs are checked before the first file is handed over, so a refusal leaves the queue and
    // the list of finished files as they were.
    for (const auto& job : q.jobs)
        if (job.serviced_by)
            throw std::invalid_argument("job " + std::to_string(job.info.number) + " of '" + name +
                                        "' is in service");
    // Only a job without `contents` has its file put on the list for the caller to remove.
    for (const auto& job : q.jobs)
        if (!job.info.contents) state_.finished_files.push_back(job.info.file);
    // `q` refers to the entry erased on the next line, so its ID is saved for removing the bindery
    // object.
    const uint32_t id = q.id;
    std::erase_if(state_.queues, [&](const Queue& each) { return each.id == id; });
    state_.bindery.remove(id);
}

void FileServer::add_queue_server(const std::string& queue, const std::string& user) {
    Queue& q = queue_named(queue);
    const BinderyObject* u = state_.bindery.find(user, kObjectUser);
    if (!u) throw std::invalid_argument("no user '" + user + "'");
    // A reference to the set inside the bindery object; the push_back below changes the queue
    // itself.
    auto& set = state_.bindery.find(q.id)->q_servers;
    if (std::find(set.begin(), set.end(), u->id) != set.end())
        throw std::invalid_argument("'" + user + "' is in Q_SERVERS of '" + queue + "' already");
    set.push_back(u->id);
}

void FileServer::remove_queue_server(const std::string& queue, const std::string& user) {
    Queue& q = queue_named(queue);
    const BinderyObject* u = state_.bindery.find(user, kObjectUser);
    auto& set = state_.bindery.find(q.id)->q_servers;
    // An unknown user and a user outside the set get the same message; testing `u` first keeps its
    // ID from being read through null.
    if (!u || std::find(set.begin(), set.end(), u->id) == set.end())
        throw std::invalid_argument("'" + user + "' is not in Q_SERVERS of '" + queue + "'");
    std::erase(set, u->id);
}

JobSpec FileServer::remove_job(const std::string& queue, uint32_t number) {
    Queue& q = queue_named(queue);
    Job& job = job_in(q, number);
    if (job.serviced_by)
        throw std::invalid_argument("job " + std::to_string(number) + " is in service");
    // A copy, since `job` refers into the list and is gone after the erase.
    JobSpec removed = job.info;
    if (!removed.contents) state_.finished_files.push_back(removed.file);
    // The job's address minus the start of the array gives its index: the third job is at offset
    // 2, so begin() + 2 is erased.
    q.jobs.erase(q.jobs.begin() + (&job - q.jobs.data()));
    return removed;
}

void FileServer::attach(const std::string& queue, const Attachment& station) {
    Queue& q = queue_named(queue);
    if (station.connection == 0) throw std::invalid_argument("connection 0 cannot be attached");
    // Attaching the same station again changes nothing, so a queue lists it once.
    if (std::find(q.attached.begin(), q.attached.end(), station) == q.attached.end())
        q.attached.push_back(station);
}

void FileServer::restore_service(const std::string& queue, uint32_t number,
                                 const Attachment& station, std::optional<uint32_t> file_handle) {
    const uint16_t connection = station.connection;
    Queue& q = queue_named(queue);
    Job& job = job_in(q, number);
    if (job.serviced_by)
        throw std::invalid_argument("job " + std::to_string(number) + " is in service twice");
    if (connection == 0) throw std::invalid_argument("connection 0 cannot service a job");
    if (file_handle) {
        if (state_.files.is_open(*file_handle))
            throw std::invalid_argument("file handle of job " + std::to_string(number) +
                                        " is in use");
        std::string refusal;
        auto opened = state_.files.open(connection, job.info, file_handle, &refusal);
        if (!opened)
            throw std::invalid_argument("job " + std::to_string(number) + " in service: " +
                                        refusal);
        job.file_handle = opened;
    }
    job.serviced_by = connection;
    job.station = station.station;
}

bool FileServer::release_stations(const std::function<bool(const std::string&)>& gone) {
    std::map<std::string, bool> known;  // each station is asked about once
    auto is_gone = [&](const std::string& station) {
        // Jobs and attachments may carry no station name; those are kept, whatever `gone` would
        // say.
        if (station.empty()) return false;
        auto it = known.find(station);
        if (it == known.end()) it = known.emplace(station, gone(station)).first;
        return it->second;
    };
    bool changed = false;
    for (auto& q : state_.queues) {
        for (auto& job : q.jobs)
            if (job.serviced_by && is_gone(job.station)) {
                // Runs while the loop is walking q.jobs, so put_back_jobs must not add or remove
                // entries of that list. A job it has already released fails the serviced_by test
                // when the loop reaches it.
                put_back_jobs(state_, q, Attachment{*job.serviced_by, job.station});
                changed = true;
            }
        // `|=` runs the erase even when `changed` is already true; a short-circuiting `||` would
        // leave gone stations attached.
        changed |=
            std::erase_if(q.attached, [&](const Attachment& a) { return is_gone(a.station); }) > 0;
    }
    return changed;
}

void FileServer::login(uint16_t connection, const std::string& user) {
    login(connection, user, kDefaultLoginTime);
}

void FileServer::login(uint16_t connection, const std::string& user, const LoginTime& time) {
    const BinderyObject* o = state_.bindery.find(user, kObjectUser);
    if (!o) throw std::invalid_argument("no user '" + user + "' to log in");
    if (connection == 0) throw std::invalid_argument("connection number 0 is not allowed");
    // A second login on the same connection replaces the first, so it does not raise the count.
    state_.logins[connection] = Login{o->id, time};
    // The peak is the largest number of logins held at once, not the highest connection number:
    // logins on connections 1 and 5 make it 2.
    state_.peak_connections =
        std::max(state_.peak_connections, static_cast<uint16_t>(state_.logins.size()));
}

std::vector<UserState> FileServer::users() const {
    std::vector<UserState> out;
    for (const auto& o : state_.bindery.objects())
        if (o.type == kObjectUser) out.push_back(UserState{o.name, o.id});
    return out;
}

std::vector<QueueState> FileServer::queues() const {
    std::vector<QueueState> out;
    for (const auto& q : state_.queues) {
        const BinderyObject* o = state_.bindery.find(q.id);
        QueueState qs{o->name, q.id, {}, q.attached, {}};
        for (uint32_t m : o->q_servers) qs.q_servers.push_back(state_.bindery.find(m)->name);
        for (const auto& j : q.jobs) {
            std::optional<uint32_t> handle;
            // A job can still hold a handle whose file has been closed; only one that is open is
            // reported, as restore_service would open the file again under it.
            if (j.file_handle && state_.files.is_open(*j.file_handle)) handle = j.file_handle;
            qs.jobs.push_back(JobState{j.info, j.serviced_by, handle, j.station});
        }
        out.push_back(std::move(qs));
    }
    return out;
}

std::vector<QueueState> FileServer::station_state() const {
    std::vector<QueueState> out;
    for (const auto& q : state_.queues) {
        QueueState qs{state_.bindery.find(q.id)->name, q.id, {}, q.attached, {}};
        for (const auto& j : q.jobs) {
            if (!j.serviced_by) continue;
            std::optional<uint32_t> handle;
            if (j.file_handle && state_.files.is_open(*j.file_handle)) handle = j.file_handle;
            JobSpec number_only;
            number_only.number = j.info.number;
            qs.jobs.push_back(JobState{std::move(number_only), j.serviced_by, handle, j.station});
        }
        if (!qs.attached.empty() || !qs.jobs.empty()) out.push_back(std::move(qs));
    }
    return out;
}

std::vector<LoginState> FileServer::logins() const {
    std::vector<LoginState> out;
    for (const auto& [connection, login] : state_.logins)
        out.push_back(
            LoginState{connection, state_.bindery.find(login.object_id)->name, login.time});
    return out;
}

std::vector<std::filesystem::path> FileServer::take_finished_files() {
    // Leaves an empty list behind, so each entry is handed out once and the caller must keep it
    // until the file is removed.
    return std::exchange(state_.finished_files, {});
}

std::string FileServer::take_refusal_note() { return std::exchange(state_.refusal_note, {}); }

void FileServer::set_job_folder(std::shared_ptr<const JobFileFolder> folder) {
    state_.files.set_folder(std::move(folder));
}

}  // namespace fileserver
