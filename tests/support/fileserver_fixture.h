// Request builders and a small server for the file server's tests.
#ifndef NW_TESTS_SUPPORT_FILESERVER_FIXTURE_H
#define NW_TESTS_SUPPORT_FILESERVER_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fileserver/file_server.h"

namespace nwtest {

using Bytes = std::vector<uint8_t>;

// Byte by byte: GCC 12 warns falsely about range inserts into small vectors.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    std::size_t total = 0;
    for (const auto& p : parts) total += p.size();
    Bytes out;
    out.reserve(total);
    for (const auto& p : parts)
        for (uint8_t b : p) out.push_back(b);
    return out;
}
inline Bytes be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline Bytes be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// A name preceded by its one-byte length.
inline Bytes name(std::string_view s) { return cat({{uint8_t(s.size())}, text(s)}); }
inline Bytes padded(std::string_view s, std::size_t width) {
    Bytes b(width, 0);
    for (std::size_t i = 0; i < s.size() && i < width; ++i) b[i] = uint8_t(s[i]);
    return b;
}
// An NCP 23 request: the length (high byte first), the subfunction, the parameters.
inline Bytes ncp23(uint8_t sub, const Bytes& params) {
    return cat({be16(uint16_t(params.size() + 1)), {sub}, params});
}

// A private directory removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "nwfs-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& rel, std::string_view bytes) const {
        auto file = path_ / rel;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return file;
    }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// FS1 with SUPERVISOR, ALICE and BOB; PRINTQ_0 served by ALICE; connections
// 5 and 8 logged in as ALICE, 6 as BOB, 7 as SUPERVISOR.
class ServerTest : public ::testing::Test {
protected:
    static constexpr uint16_t kAliceConn = 5, kBobConn = 6, kSupervisorConn = 7, kAliceConn2 = 8;

    explicit ServerTest(uint8_t major = 3, uint8_t minor = 11) : server(make(major, minor)) {}

    fileserver::FileServer& make(uint8_t major, uint8_t minor) {
        owned = std::make_unique<fileserver::FileServer>("FS1", major, minor);
        owned->add_user("SUPERVISOR");
        alice = owned->add_user("ALICE");
        bob = owned->add_user("BOB");
        queue = owned->add_queue("PRINTQ_0", {"ALICE"});
        owned->login(kAliceConn, "ALICE");
        owned->login(kBobConn, "BOB");
        owned->login(kSupervisorConn, "SUPERVISOR");
        owned->login(kAliceConn2, "ALICE");
        return *owned;
    }

    // Adds job `number` with the given bytes as its file.
    void add_job(uint32_t number, std::string_view bytes, uint16_t type = 0, bool hold = false) {
        fileserver::JobSpec job;
        job.number = number;
        job.file = dir.write("job" + std::to_string(number), bytes);
        job.type = type;
        job.description = "job " + std::to_string(number);
        job.client = "BOB";
        job.hold = hold;
        server.add_job("PRINTQ_0", job);
    }

    fileserver::Reply send23(uint16_t conn, uint8_t sub, const Bytes& params) {
        return server.handle(conn, 23, ncp23(sub, params));
    }

    // Declared in the order make() needs them.
    TempDir dir;
    std::unique_ptr<fileserver::FileServer> owned;
    uint32_t alice = 0, bob = 0, queue = 0;
    fileserver::FileServer& server;
};

}  // namespace nwtest

#endif
