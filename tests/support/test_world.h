// Worlds and installed workstations for tests.
#ifndef NW_TESTS_SUPPORT_TEST_WORLD_H
#define NW_TESTS_SUPPORT_TEST_WORLD_H

#include <cstdint>
#include <memory>
#include <optional>

#include "workstation/workstation.h"
#include "world/world.h"

namespace nwtest {

// Server FS1 of version major.minor with users SUPERVISOR, ALICE and BOB and
// queue PRINTQ_0 whose Q_SERVERS holds ALICE; no jobs (world.server("FS1")->
// add_job(...) adds some). One connection: shell ID 1 / VLM handle 9, number
// 5 on FS1, logged in as ALICE. Not saved anywhere.
nwworld::World demo_like_world(nwworld::RequesterKind kind, uint8_t major = 3, uint8_t minor = 11);
// demo_like_world under the shell, with a kill fault on the service of a
// queue job (23/11h): the program's process is killed before it is answered.
nwworld::World world_killing_at_service();

// A workstation on the process's host memory, installed as the machine that
// answers port:: calls for as long as this object lives. DOS 4Ch records its
// status in exit_status instead of ending the process.
class InstalledWorkstation {
public:
    explicit InstalledWorkstation(nwworld::World world, ws::WorkstationOptions options = {});
    ~InstalledWorkstation();
    InstalledWorkstation(const InstalledWorkstation&) = delete;
    InstalledWorkstation& operator=(const InstalledWorkstation&) = delete;

    ws::Workstation& ws();
    std::optional<int> exit_status;

private:
    std::unique_ptr<ws::Workstation> ws_;
};

}  // namespace nwtest

#endif
