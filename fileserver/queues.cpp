#include "fileserver/queues.h"

#include <algorithm>
#include <cstdio>

#include "fileserver/completion_codes.h"
#include "fileserver/server_state.h"

namespace fileserver {

namespace {

constexpr uint8_t kAttach = 0x6F, kDetach = 0x70;
constexpr uint8_t kListOld = 0x6B, kReadOld = 0x6C, kServiceOld = 0x71, kFinishOld = 0x72,
                  kAbortOld = 0x73, kSizeOld = 0x78;
constexpr uint8_t kReadNew = 0x7A, kServiceNew = 0x7C, kListNew = 0x81, kFinishNew = 0x83,
                  kAbortNew = 0x84, kSizeNew = 0x87;

// Matches jobs of every type when a station asks for work.
constexpr uint16_t kAnyJobType = 0xFFFF;
constexpr uint16_t kRecordInUse = 0x0000;  // 0xFFFF would mark a free record
constexpr uint8_t kUserHold = 0x40;
constexpr uint8_t kStationTask = 1;  // the task number shown for stations
constexpr uint32_t kAnyServer = 0xFFFFFFFF;
constexpr uint8_t kJobEntryTime[6] = {95, 6, 15, 9, 0, 0};
// These keep list replies small: 2 + 250 * 2 = 502 bytes in the older format, 8 + 125 * 4 = 508 in
// the newer.
constexpr std::size_t kOldListMax = 250, kNewListMax = 125;

Reply refuse(uint8_t code) { return Reply{code, {}}; }

enum class Format { Older, Newer };

// The pieces of a job entry that differ between the two formats, written in
// the order both share.
void write_entry_head(const ServerState& s, const Queue& q, const Job& job, Format f,
                      wire::Writer& out) {
    // The job keeps its client by name, so the ID is looked up for each entry and is 0 when no
    // such user is found.
    const BinderyObject* client = s.bindery.find(job.info.client, kObjectUser);
    bool newer = f == Format::Newer;
    newer ? out.le32(kStationTask) : out.u8(kStationTask);  // client station
    newer ? out.le32(kStationTask) : out.u8(kStationTask);  // client task
    out.be32(client ? client->id : 0);
    out.be32(kAnyServer);
    out.fill(6, 0xFF);  // target execution time: as soon as possible
    out.bytes(kJobEntryTime);
    // Positions count from 1: the third job has index 2 and shows 3. They are not stored, so they
    // shift when an earlier job is finished.
    auto position = static_cast<uint16_t>(&job - q.jobs.data() + 1);
    uint8_t flags = job.info.hold ? kUserHold : 0;
    if (newer) {
        out.le32(job.info.number);
        out.le16(job.info.type);
        out.le16(position);
        out.le16(flags);
    } else {
        out.be16(static_cast<uint16_t>(job.info.number));
        out.be16(job.info.type);
        out.u8(static_cast<uint8_t>(position));
        out.u8(flags);
    }
    out.padded(job_file_name(job.info.number), 14);

    // A station can close the file with its own close request, which leaves job.file_handle set.
    // The entry then shows a handle of zeros.
    bool open = job.file_handle && s.files.is_open(*job.file_handle);
    SixByteHandle handle{};
    if (open) handle = six_byte_handle(*job.file_handle);
    // Skipping the first two bytes leaves the 4-byte form, low byte first: 0x00010300 is written
    // as 00 03 01 00.
    out.bytes(newer ? std::span<const uint8_t>(handle).subspan(2)
                    : std::span<const uint8_t>(handle));

    // Station, task and server ID are all 0 while nobody services the job.
    uint16_t station = job.serviced_by.value_or(0);
    uint8_t task = job.serviced_by ? kStationTask : 0;
    if (newer) {
        out.le32(station);
        out.le32(task);
    } else {
        out.u8(static_cast<uint8_t>(station));
        out.u8(task);
    }
    out.be32(job.serviced_by ? s.caller(*job.serviced_by) : 0);
}

// Read replies add this to the head, service replies do not. The head is 54 bytes in the older
// format and 68 in the newer, so with these 202 the entries come to 256 and 270.
void write_entry_tail(const Job& job, wire::Writer& out) {
    out.padded(job.info.description, 50);
    out.zeros(152);  // client record area
}

// The newer read and service replies start with the record-in-use word and
// the numbers of the jobs before and after this one.
void write_record_links(const Queue& q, const Job& job, wire::Writer& out) {
    // The first and last jobs have 0 for the missing neighbour. With jobs 5, 8 and 9 queued, job 8
    // gets 5 and 9, and job 5 gets 0 and 8.
    std::size_t i = static_cast<std::size_t>(&job - q.jobs.data());
    out.le16(kRecordInUse);
    out.le32(i > 0 ? q.jobs[i - 1].info.number : 0);
    out.le32(i + 1 < q.jobs.size() ? q.jobs[i + 1].info.number : 0);
}

// Holds references only, so it must not outlive the call to handle_queue_request() that builds it.
struct Request {
    ServerState& s;
    const Attachment& caller;
    uint16_t connection;
};

// The connection alone is not enough, since several stations may share one. A job nobody services
// matches no station, because an empty optional differs from any number.
bool serviced_by(const Job& job, const Attachment& station) {
    return job.serviced_by == station.connection && job.station == station.station;
}

// The queue with bindery ID `id`; nullptr with the refusal when there is none.
Queue* find_queue(ServerState& s, uint32_t id, uint8_t& refusal) {
    const BinderyObject* o = s.bindery.find(id);
    // Set before the tests so that each null return has its code: an unknown ID gives
    // kNoSuchObject, an object of another type kNoSuchQueue.
    refusal = o ? cc::kNoSuchQueue : cc::kNoSuchObject;
    if (!o || o->type != kObjectPrintQueue) return nullptr;
    return s.queue(id);
}

Job* find_job(Queue& q, uint32_t number) {
    for (auto& j : q.jobs)
        if (j.info.number == number) return &j;
    return nullptr;
}

bool is_attached(const Queue& q, const Attachment& station) {
    return std::find(q.attached.begin(), q.attached.end(), station) != q.attached.end();
}

// Does nothing for a job without a handle, and JobFiles::close() ignores one that is no longer
// open, so a file the station closed earlier does no harm here.
void close_job_file(ServerState& s, Job& job) {
    if (job.file_handle) s.files.close(*job.file_handle);
    job.file_handle.reset();
}

Reply attach(Request& r, Queue& q) {
    const BinderyObject* queue = r.s.bindery.find(q.id);
    uint32_t caller = r.s.caller(r.connection);
    // The object is not tested for null because find_queue() found it before this handler was
    // called.
    const auto& members = queue->q_servers;
    // A caller ID of 0 is refused whatever the member list holds.
    if (caller == 0 || std::find(members.begin(), members.end(), caller) == members.end())
        return refuse(cc::kNoQueueRights);
    // Attaching twice succeeds but adds no second entry.
    if (!is_attached(q, r.caller)) q.attached.push_back(r.caller);
    return Reply{};
}

Reply detach(Request& r, Queue& q) {
    if (!is_attached(q, r.caller)) return refuse(cc::kStationNotServer);
    // Jobs left marked as serviced would be passed over by service(), so they go back into the
    // queue along with the detach.
    put_back_jobs(r.s, q, r.caller);
    std::erase(q.attached, r.caller);
    return Reply{};
}

Reply list(const Queue& q, Format f, uint32_t start) {
    Reply reply;
    wire::Writer out(reply.data);
    if (f == Format::Older) {
        // The older request has no start index, so it only ever shows the first 250 jobs.
        std::size_t n = std::min(q.jobs.size(), kOldListMax);
        out.be16(static_cast<uint16_t>(n));
        for (std::size_t i = 0; i < n; ++i) out.be16(static_cast<uint16_t>(q.jobs[i].info.number));
    } else {
        // A start past the end is pulled back to it and gives an empty list, still with the full
        // total. For 200 jobs, start 0 returns 125 numbers and start 125 the other 75.
        std::size_t first = std::min<std::size_t>(start, q.jobs.size());
        std::size_t n = std::min(q.jobs.size() - first, kNewListMax);
        out.le32(static_cast<uint32_t>(q.jobs.size()));
        out.le32(static_cast<uint32_t>(n));
        for (std::size_t i = first; i < first + n; ++i) out.le32(q.jobs[i].info.number);
    }
    return reply;
}

Reply read_entry(Request& r, Queue& q, Format f, uint32_t number) {
    Job* job = find_job(q, number);
    if (!job) return refuse(cc::kNoQueueJob);
    Reply reply;
    wire::Writer out(reply.data);
    if (f == Format::Newer) write_record_links(q, *job, out);
    write_entry_head(r.s, q, *job, f, out);
    write_entry_tail(*job, out);
    return reply;
}

Reply service(Request& r, Queue& q, Format f, uint16_t type) {
    if (!is_attached(q, r.caller)) return refuse(cc::kStationNotServer);
    auto it = std::find_if(q.jobs.begin(), q.jobs.end(), [&](const Job& j) {
        return !j.serviced_by && !j.info.hold && (type == kAnyJobType || j.info.type == type);
    });
    if (it == q.jobs.end()) return refuse(cc::kNoQueueJob);
    auto handle = r.s.files.open(r.connection, it->info, {}, &r.s.refusal_note);
    if (!handle) {
        r.s.refusal_note += "; job " + std::to_string(it->info.number) + " stays in the queue";
        return refuse(cc::kQueueError);
    }
    it->serviced_by = r.connection;
    it->station = r.caller.station;
    it->file_handle = handle;
    Reply reply;
    wire::Writer out(reply.data);
    if (f == Format::Newer) write_record_links(q, *it, out);
    write_entry_head(r.s, q, *it, f, out);
    return reply;
}

Reply file_size(Request& r, Queue& q, Format f, uint32_t number) {
    Job* job = find_job(q, number);
    if (!job) return refuse(cc::kNoQueueJob);
    auto size = r.s.files.size_of(job->info, job->file_handle);
    if (!size || *size > 0xFFFFFFFF) return refuse(cc::kQueueError);
    Reply reply;
    wire::Writer out(reply.data);
    out.be32(q.id);
    f == Format::Newer ? out.le32(number) : out.be16(static_cast<uint16_t>(number));
    out.be32(static_cast<uint32_t>(*size));
    return reply;
}

// Only the station that took the job may end it. Finishing removes it from the queue; aborting
// leaves it in its place, where service() can hand it out again.
Reply end_service(Request& r, Queue& q, uint32_t number, bool finish) {
    Job* job = find_job(q, number);
    if (!job) return refuse(cc::kNoQueueJob);
    if (!serviced_by(*job, r.caller)) return refuse(cc::kNoJobRights);
    close_job_file(r.s, *job);
    if (finish) {
        // Jobs with built-in contents have no disk file to record. The path is copied before the
        // erase, which makes the job pointer unusable.
        if (!job->info.contents) r.s.finished_files.push_back(job->info.file);
        q.jobs.erase(q.jobs.begin() + (job - q.jobs.data()));
    } else {
        job->serviced_by.reset();
        job->station.clear();
    }
    return Reply{};
}

}  // namespace

std::string job_file_name(uint32_t job_number) {
    char name[16];
    // Job 26 becomes 0000001A.SRV. That is 12 characters for any 32-bit number, which fits both
    // this buffer and the 14-byte field of an entry.
    std::snprintf(name, sizeof name, "%08X.SRV", static_cast<unsigned>(job_number));
    return name;
}

// A new subfunction has to be added here and to both switches of handle_queue_request(), and to
// is_changing_queue_request() if it alters a queue.
bool is_queue_request(uint8_t s) {
    switch (s) {
        case kAttach:
        case kDetach:
        case kListOld:
        case kReadOld:
        case kServiceOld:
        case kFinishOld:
        case kAbortOld:
        case kSizeOld:
        case kReadNew:
        case kServiceNew:
        case kListNew:
        case kFinishNew:
        case kAbortNew:
        case kSizeNew: return true;
        default: return false;
    }
}

bool is_changing_queue_request(uint8_t s) {
    switch (s) {
        case kAttach:
        case kDetach:
        // Asking for service counts as a change because it marks the job and opens its file.
        case kServiceOld:
        case kServiceNew:
        case kFinishOld:
        case kFinishNew:
        case kAbortOld:
        case kAbortNew: return true;
        default: return false;
    }
}

void put_back_jobs(ServerState& s, Queue& q, const Attachment& station) {
    for (auto& job : q.jobs) {
        if (!serviced_by(job, station)) continue;
        close_job_file(s, job);
        // The job keeps its index, so it is offered again in its old turn.
        job.serviced_by.reset();
        job.station.clear();
    }
}

Reply handle_queue_request(ServerState& s, const Attachment& caller, uint8_t sub,
                           wire::Reader& in) {
    Request r{s, caller, caller.connection};
    // Every request starts with the queue ID; read the whole request before
    // judging the queue, so that a short request is refused as such.
    uint32_t queue_id = in.be32();
    uint32_t number = 0, start = 0;
    uint16_t type = 0;
    switch (sub) {
        case kListNew: start = in.le32(); break;
        case kReadOld:
        case kSizeOld:
        case kAbortOld: number = in.be16(); break;
        case kFinishOld:
            number = in.be16();
            if (in.remaining() == 4) in.be32();  // the charge, when it is sent
            break;
        case kReadNew:
        case kSizeNew:
        case kAbortNew: number = in.le32(); break;
        case kFinishNew:
            number = in.le32();
            in.le32();
            break;
        case kServiceOld: type = in.be16(); break;
        case kServiceNew: type = in.le16(); break;
        default: break;
    }
    if (!in.done()) return refuse(cc::kFailure);
    uint8_t refusal = 0;
    Queue* q = find_queue(s, queue_id, refusal);
    if (!q) return refuse(refusal);
    Queue& queue = *q;

    switch (sub) {
        case kAttach: return attach(r, queue);
        case kDetach: return detach(r, queue);
        case kListOld: return list(queue, Format::Older, 0);
        case kListNew: return list(queue, Format::Newer, start);
        case kReadOld: return read_entry(r, queue, Format::Older, number);
        case kReadNew: return read_entry(r, queue, Format::Newer, number);
        case kServiceOld: return service(r, queue, Format::Older, type);
        case kServiceNew: return service(r, queue, Format::Newer, type);
        case kSizeOld: return file_size(r, queue, Format::Older, number);
        case kSizeNew: return file_size(r, queue, Format::Newer, number);
        case kFinishOld:
        case kFinishNew: return end_service(r, queue, number, true);
        case kAbortOld:
        case kAbortNew: return end_service(r, queue, number, false);
        default: return refuse(cc::kUnknownRequest);
    }
}

}  // namespace fileserver
