// Register-level building blocks for the workstation's tests: NCP requests through the
// shell or the VLM requester, and a job taken for service with its file handle.
#ifndef NW_TESTS_WORKSTATION_WORKSTATION_FIXTURE_H
#define NW_TESTS_WORKSTATION_WORKSTATION_FIXTURE_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "port/port.h"
#include "tests/support/test_world.h"
#include "workstation/workstation.h"

namespace nwtest {

inline constexpr uint16_t kVlmHandle = 9;

// Registers with every slot 0.
port::Registers zero_regs();
bool carry(const port::Registers& r);

// The VLM entry far call of `module`/`function` with `r`.
void vlm(ws::Workstation& w, port::Registers& r, uint16_t module, uint16_t function);

struct NcpAnswer {
    uint16_t code = 0;  // shell: AL; VLM: AX
    std::vector<uint8_t> data;
};

// One NCP request on the world's first connection: INT 21h F2h after F000h
// for requester kinds with the shell, else the VLM's 0x20/6 with one fragment each way.
NcpAnswer ncp(ws::Workstation& w, uint8_t function, const std::vector<uint8_t>& request,
              uint16_t reply_size = 546);

// NCP 23 bytes: the 2-byte length, high byte first, then subfunction and parameters.
std::vector<uint8_t> nw23(uint8_t subfunction, const std::vector<uint8_t>& parameters = {});

// A test that runs in a fresh temporary current directory, `dir_`, removed
// at its end with everything in it.
class InFreshDirectory : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path dir_;

private:
    std::filesystem::path saved_;
};

// A test in a fresh current directory on an installed workstation with the
// requester `kind` (FS1 as demo_like_world makes it); make_workstation puts
// another in its place.
class InstalledInFreshDirectory : public InFreshDirectory {
protected:
    explicit InstalledInFreshDirectory(nwworld::RequesterKind kind);

    ws::Workstation& w() { return iw_->ws(); }
    void make_workstation(nwworld::World world);

    std::unique_ptr<InstalledWorkstation> iw_;
};

// A file under a fresh temporary directory, holding `bytes`.
std::filesystem::path temp_file(const std::string& name, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> pattern(std::size_t size);
std::vector<uint8_t> file_bytes(const std::filesystem::path& path);

// Attaches to PRINTQ_0 of FS1 and takes its first job for service (newer
// queue format) through `w`. Returns the server's 6-byte handle of the job file.
std::array<uint8_t, 6> take_job(ws::Workstation& w);
// Adds job 1 of `bytes` to PRINTQ_0 of FS1, then takes it.
std::array<uint8_t, 6> serviced_job_handle(ws::Workstation& w, const std::vector<uint8_t>& bytes);

// DOS handle for the serviced job's file, through B4h (shell kinds) or 0x40/4.
uint16_t job_file_dos_handle(ws::Workstation& w, const std::array<uint8_t, 6>& handle,
                             uint32_t size);

// DOS 3Fh of `count` bytes; `r` holds the registers afterwards.
std::vector<uint8_t> dos_read(ws::Workstation& w, uint16_t handle, uint16_t count,
                              port::Registers& r);

}  // namespace nwtest

#endif
