/*
 * Each helper loads a request into registers, passes them to the workstation through INT 21h or
 * the VLM far call, and turns the registers and buffers back into plain values. The world's
 * requester kind picks the route, so the same test can run over either one. To read a job's file,
 * a test calls serviced_job_handle, then job_file_dos_handle, then dos_read, each using the result
 * of the one before. Temporary files go into directories noted in one list for the whole process,
 * which is emptied when the process ends.
 */
#include "tests/workstation/workstation_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace nwtest {

void InFreshDirectory::SetUp() {
    saved_ = std::filesystem::current_path();
    // temp_file is called for the new directory it makes, so the test starts with an empty file
    // called "unused" in it.
    dir_ = temp_file("unused", {}).parent_path();
    std::filesystem::current_path(dir_);
}

void InFreshDirectory::TearDown() {
    // Step out first, so that the process is never left in a directory that no longer exists.
    std::filesystem::current_path(saved_);
    std::filesystem::remove_all(dir_);
}

// The constructor runs before SetUp, so this first workstation is built while the old current
// directory is still in force.
InstalledInFreshDirectory::InstalledInFreshDirectory(nwworld::RequesterKind kind)
    : iw_(std::make_unique<InstalledWorkstation>(demo_like_world(kind))) {}

void InstalledInFreshDirectory::make_workstation(nwworld::World world) {
    // The old workstation is destroyed before the new one is built; assigning alone would have
    // both alive for a moment. References obtained from w() earlier are dangling after this.
    iw_.reset();
    iw_ = std::make_unique<InstalledWorkstation>(std::move(world));
}

port::Registers zero_regs() { return port::Registers{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

bool carry(const port::Registers& r) { return (r.flags & port::FLAG_CARRY) != 0; }

void vlm(ws::Workstation& w, port::Registers& r, uint16_t module, uint16_t function) {
    w.far_call(w.vlm_entry(), r, 0, module, function);
}

namespace {

// Kinds with both requesters count as shell. ncp and job_file_dos_handle both ask here, so one
// test's calls take the same route.
bool has_shell(nwworld::RequesterKind k) {
    return k == nwworld::RequesterKind::Shell || k == nwworld::RequesterKind::Both ||
           k == nwworld::RequesterKind::BothNoProbe;
}

// Temporary directories of this process, removed when it ends (not by the
// child processes of death tests, which share the list).
struct TempDirs {
    // A forked child inherits this number along with the list, so its own getpid() differs and the
    // destructor leaves the parent's directories alone.
    pid_t owner = ::getpid();
    std::vector<std::filesystem::path> dirs;
    ~TempDirs() {
        if (::getpid() != owner) return;
        // With an error code remove_all reports failures without throwing from the destructor;
        // directories already removed by TearDown are no error.
        std::error_code ec;
        for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
    }
};
TempDirs temp_dirs;

struct __attribute__((packed)) Fragment {
    port::FarPtr address;
    uint16_t length;
};

}  // namespace

NcpAnswer ncp(ws::Workstation& w, uint8_t function, const std::vector<uint8_t>& request,
              uint16_t reply_size) {
    // At least one byte, so that data() points at real storage even when no reply is wanted, as in
    // take_job's attach. The final resize brings the size back to `reply_size`.
    std::vector<uint8_t> reply(reply_size ? reply_size : 1);
    NcpAnswer out;
    if (has_shell(w.world().requester)) {
        // The F2h request names no connection, so F000h has to select the first one beforehand.
        port::Registers r = zero_regs();
        r.ax = 0xF000;
        r.dx = 1;
        w.int21(r);
        r = zero_regs();
        r.ax = static_cast<uint16_t>(0xF200 | function);
        const port::FarPtr req = port::to_far(request.data());
        const port::FarPtr rep = port::to_far(reply.data());
        r.ds = req.segment;
        r.si = req.offset;
        r.cx = static_cast<uint16_t>(request.size());
        r.es = rep.segment;
        r.di = rep.offset;
        r.dx = reply_size;
        w.int21(r);
        // Only AL counts here, so a shell code is at most 0xFF where the VLM gives a full word
        // such as 0x89FC. Zero means success on both routes.
        out.code = r.ax & 0xFF;
    } else {
        Fragment req{port::to_far(request.data()), static_cast<uint16_t>(request.size())};
        Fragment rep{port::to_far(reply.data()), reply_size};
        const port::FarPtr req_list = port::to_far(&req);
        const port::FarPtr rep_list = port::to_far(&rep);
        port::Registers r = zero_regs();
        r.ax = function;
        r.cx = kVlmHandle;
        r.ds = req_list.segment;
        r.si = req_list.offset;
        r.bx = 1;
        r.es = rep_list.segment;
        r.di = rep_list.offset;
        r.dx = 1;
        vlm(w, r, 0x20, 6);
        out.code = r.ax;
    }
    reply.resize(reply_size);
    out.data = reply;
    return out;
}

std::vector<uint8_t> nw23(uint8_t subfunction, const std::vector<uint8_t>& parameters) {
    // The length counts the subfunction and the parameters but not its own two bytes: no
    // parameters give 00 01, eleven give 00 0C.
    const auto n = static_cast<uint16_t>(parameters.size() + 1);
    std::vector<uint8_t> out;
    out.reserve(3 + parameters.size());
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(subfunction);
    out.insert(out.end(), parameters.begin(), parameters.end());
    return out;
}

std::filesystem::path temp_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string templ = (std::filesystem::temp_directory_path() / "nwws-XXXXXX").string();
    // mkdtemp writes the final name over the X's in `templ`, which is why `templ` is used as the
    // path from here on. Each call makes its own directory, so equal file names never collide.
    const char* dir = ::mkdtemp(templ.data());
    EXPECT_NE(dir, nullptr);
    temp_dirs.dirs.emplace_back(templ);
    const std::filesystem::path path = std::filesystem::path(templ) / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<uint8_t> pattern(std::size_t size) {
    std::vector<uint8_t> out(size);
    // Multiples of 7 alone would repeat every 256 bytes; i / 251 shifts them, so byte 0 is 0 but
    // byte 256 is 1, and data read from the wrong offset shows.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return out;
}

std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty vector, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::array<uint8_t, 6> serviced_job_handle(ws::Workstation& w, const std::vector<uint8_t>& bytes) {
    fileserver::JobSpec job;
    job.number = 1;
    job.file = temp_file("job", bytes);
    job.description = "test job";
    job.client = "BOB";
    w.world().server("FS1")->add_job("PRINTQ_0", job);
    return take_job(w);
}

std::array<uint8_t, 6> take_job(ws::Workstation& w) {
    const std::string name = "PRINTQ_0";
    std::vector<uint8_t> lookup{0x00, 0x03, static_cast<uint8_t>(name.size())};
    lookup.insert(lookup.end(), name.begin(), name.end());
    const NcpAnswer id = ncp(w, 23, nw23(0x35, lookup), 54);
    EXPECT_EQ(id.code, 0);
    // The reply starts with the queue's 4-byte ID, which goes back unchanged in the attach and
    // service requests. The attach has to come before the service.
    const std::vector<uint8_t> queue(id.data.begin(), id.data.begin() + 4);

    EXPECT_EQ(ncp(w, 23, nw23(0x6F, queue), 0).code, 0);
    std::vector<uint8_t> service = queue;
    service.insert(service.end(), {0xFF, 0xFF});
    const NcpAnswer taken = ncp(w, 23, nw23(0x7C, service), 78);
    EXPECT_EQ(taken.code, 0);
    // Four bytes at offset 62 of the 78-byte reply. ncp returns the full size even on failure, so
    // the read stays in bounds after a failed EXPECT.
    const uint8_t* h4 = taken.data.data() + 10 + 52;
    const auto w0 = static_cast<uint16_t>((h4[0] | h4[1] << 8) + 1);
    return {static_cast<uint8_t>(w0), static_cast<uint8_t>(w0 >> 8), h4[0], h4[1], h4[2], h4[3]};
}

uint16_t job_file_dos_handle(ws::Workstation& w, const std::array<uint8_t, 6>& handle,
                             uint32_t size) {
    port::Registers r = zero_regs();
    if (has_shell(w.world().requester)) {
        // Shell record: the handle in bytes 2 to 7 and the size in 8 to 11, low byte first, so 100
        // is stored as 64 00 00 00 in hex. The DOS handle comes back in AX.
        uint8_t record[12] = {1, 0x13};
        std::copy(handle.begin(), handle.end(), record + 2);
        for (int i = 0; i < 4; ++i) record[8 + i] = static_cast<uint8_t>(size >> (8 * i));
        const port::FarPtr p = port::to_far(record);
        r.ax = 0xB400;
        r.ds = p.segment;
        r.si = p.offset;
        w.int21(r);
        EXPECT_FALSE(carry(r));
        return r.ax;
    }
    // The VLM record is laid out differently: the handle at the start and the size in bytes 24 to
    // 27, with the DOS handle returned in BX.
    uint8_t record[36] = {};
    std::copy(handle.begin(), handle.end(), record);
    record[22] = 1;
    for (int i = 0; i < 4; ++i) record[24 + i] = static_cast<uint8_t>(size >> (8 * i));
    const port::FarPtr p = port::to_far(record);
    r.cx = kVlmHandle;
    r.es = p.segment;
    r.di = p.offset;
    vlm(w, r, 0x40, 4);
    EXPECT_EQ(r.ax, 0);
    return r.bx;
}

std::vector<uint8_t> dos_read(ws::Workstation& w, uint16_t handle, uint16_t count,
                              port::Registers& r) {
    std::vector<uint8_t> buffer(count ? count : 1, 0xEE);
    const port::FarPtr p = port::to_far(buffer.data());
    r = zero_regs();
    r.ax = 0x3F00;
    r.bx = handle;
    r.cx = count;
    r.ds = p.segment;
    r.dx = p.offset;
    w.int21(r);
    // With carry set AX is an error code, not a count, so the result is empty. A read past the end
    // is cut: 200 bytes asked at offset 8 of a 100-byte file return 92.
    buffer.resize(carry(r) ? 0 : r.ax);
    return buffer;
}

}  // namespace nwtest
