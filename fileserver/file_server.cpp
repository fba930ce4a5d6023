#include "fileserver/file_server.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace fs {

FileServer::FileServer(std::string name, uint8_t major_version, uint8_t minor_version) {
    state_.name = std::move(name);
    state_.major_version = major_version;
    state_.minor_version = minor_version;
}

const std::string& FileServer::name() const { return state_.name; }
uint8_t FileServer::major_version() const { return state_.major_version; }
uint8_t FileServer::minor_version() const { return state_.minor_version; }

uint32_t FileServer::add_user(const std::string& name) {
    return state_.bindery.add(name, OBJECT_USER);
}

uint32_t FileServer::add_user(const std::string& name, uint32_t id) {
    return state_.bindery.add(name, OBJECT_USER, id);
}

uint32_t FileServer::add_queue(const std::string& name, const std::vector<std::string>& q_servers) {
    return add_queue(name, q_servers, 0);
}

uint32_t FileServer::add_queue(const std::string& name, const std::vector<std::string>& q_servers,
                               uint32_t id) {
    std::vector<uint32_t> members;
    for (const auto& m : q_servers) {
        const BinderyObject* user = state_.bindery.find(m, OBJECT_USER);
        if (!user) throw std::invalid_argument("Q_SERVERS member '" + m + "' is not a user");
        if (std::find(members.begin(), members.end(), user->id) != members.end())
            throw std::invalid_argument("Q_SERVERS member '" + m + "' is listed twice");
        members.push_back(user->id);
    }
    uint32_t queue_id = id ? state_.bindery.add(name, OBJECT_PRINT_QUEUE, id)
                           : state_.bindery.add(name, OBJECT_PRINT_QUEUE);
    state_.bindery.find(queue_id)->q_servers = std::move(members);
    state_.queues.push_back(Queue{queue_id, {}, {}, 0});
    return queue_id;
}

Queue& FileServer::queue_named(const std::string& name) {
    const BinderyObject* o = state_.bindery.find(name, OBJECT_PRINT_QUEUE);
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
    // Worlds list their jobs in ascending order: a number above every earlier
    // one needs no search for a twin.
    if (job.number <= q.highest_number)
        for (const auto& j : q.jobs)
            if (j.info.number == job.number)
                throw std::invalid_argument("job " + std::to_string(job.number) + " exists twice");
    if (!state_.bindery.find(job.client, OBJECT_USER))
        throw std::invalid_argument("job client '" + job.client + "' is not a user");
    if (!job_file_size(job))
        throw std::invalid_argument("job file '" + job.file.string() + "' cannot be read");
    q.jobs.push_back(Job{job, {}, {}});
    q.highest_number = std::max(q.highest_number, job.number);
}

void FileServer::attach(const std::string& queue, uint16_t connection) {
    Queue& q = queue_named(queue);
    if (std::find(q.attached.begin(), q.attached.end(), connection) == q.attached.end())
        q.attached.push_back(connection);
}

void FileServer::restore_service(const std::string& queue, uint32_t number, uint16_t connection,
                                 std::optional<uint32_t> file_handle) {
    Queue& q = queue_named(queue);
    Job& job = job_in(q, number);
    if (job.serviced_by) throw std::invalid_argument("job " + std::to_string(number) +
                                                     " is in service twice");
    if (connection == 0) throw std::invalid_argument("connection 0 cannot service a job");
    if (file_handle) {
        if (state_.files.is_open(*file_handle))
            throw std::invalid_argument("file handle of job " + std::to_string(number) +
                                        " is in use");
        auto opened = state_.files.open(connection, job.info, file_handle);
        if (!opened) throw std::invalid_argument("job file of job " + std::to_string(number) +
                                                 " cannot be opened");
        job.file_handle = opened;
    }
    job.serviced_by = connection;
}

void FileServer::login(uint16_t connection, const std::string& user) {
    login(connection, user, DEFAULT_LOGIN_TIME);
}

void FileServer::login(uint16_t connection, const std::string& user, const LoginTime& time) {
    const BinderyObject* o = state_.bindery.find(user, OBJECT_USER);
    if (!o) throw std::invalid_argument("no user '" + user + "' to log in");
    if (connection == 0) throw std::invalid_argument("connection number 0 is not allowed");
    state_.logins[connection] = Login{o->id, time};
    state_.peak_connections =
        std::max(state_.peak_connections, static_cast<uint16_t>(state_.logins.size()));
}

std::vector<UserState> FileServer::users() const {
    std::vector<UserState> out;
    for (const auto& o : state_.bindery.objects())
        if (o.type == OBJECT_USER) out.push_back(UserState{o.name, o.id});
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
            if (j.file_handle && state_.files.is_open(*j.file_handle)) handle = j.file_handle;
            qs.jobs.push_back(JobState{j.info, j.serviced_by, handle});
        }
        out.push_back(std::move(qs));
    }
    return out;
}

std::vector<LoginState> FileServer::logins() const {
    std::vector<LoginState> out;
    for (const auto& [connection, login] : state_.logins)
        out.push_back(LoginState{connection, state_.bindery.find(login.object_id)->name, login.time});
    return out;
}

std::vector<std::filesystem::path> FileServer::take_finished_files() {
    return std::exchange(state_.finished_files, {});
}

}  // namespace fs
