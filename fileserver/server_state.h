// Everything one file server knows, shared by its request handlers.
#ifndef NW_FILESERVER_SERVER_STATE_H
#define NW_FILESERVER_SERVER_STATE_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fileserver/bindery.h"
#include "fileserver/job_files.h"
#include "fileserver/queues.h"
#include "fileserver/records.h"

namespace fileserver {

struct Login {
    uint32_t object_id = 0;
    LoginTime time = kDefaultLoginTime;
};

struct ServerState {
    std::string name;
    uint8_t major_version = 0;
    uint8_t minor_version = 0;
    Bindery bindery;
    std::map<uint16_t, Login> logins;  // by connection number
    uint16_t peak_connections = 0;
    std::vector<Queue> queues;
    JobFiles files;
    std::vector<std::filesystem::path> finished_files;  // job files of finished jobs
    // Why the last job file that could not be opened was refused; empty once taken.
    std::string refusal_note;

    // major * 1000 + minor * 10, in 16 bits.
    uint16_t version_number() const {
        return static_cast<uint16_t>(major_version * 1000 + minor_version * 10);
    }
    // The object logged in at `connection`, 0 for none.
    uint32_t caller(uint16_t connection) const {
        auto it = logins.find(connection);
        return it == logins.end() ? 0 : it->second.object_id;
    }
    Queue* queue(uint32_t id) {
        for (auto& q : queues)
            if (q.id == id) return &q;
        return nullptr;
    }
};

}  // namespace fileserver

#endif
