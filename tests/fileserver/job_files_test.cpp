// NCP 72 (read) and NCP 66 (close) on the job file a service opened, and
// how a job file is opened in its folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>

#include "tests/support/fileserver_fixture.h"

namespace nwtest {
namespace {

class JobFilesTest : public ServerTest {
protected:
    JobFilesTest() {
        add_job(1, "0123456789");
        EXPECT_EQ(send23(kAliceConn, 0x6F, be32(queue)).completion, 0);
        fileserver::Reply r = send23(kAliceConn, 0x71, cat({be32(queue), be16(0xFFFF)}));
        EXPECT_EQ(r.completion, 0);
        handle = Bytes(r.data.begin() + 42, r.data.begin() + 48);
    }
    // Each read is made twice: as a reply, and with its bytes landing in a
    // buffer (read_file), which must give the same reply; and the reply
    // taken into a buffer (file_read_of) must give what read_file gave.
    fileserver::Reply read(const Bytes& h, uint32_t offset, uint16_t count,
                           uint16_t conn = kAliceConn) {
        const Bytes request = cat({{0}, h, be32(offset), be16(count)});
        const fileserver::Reply reply = server.handle(conn, 72, request);
        const std::string what = std::to_string(offset) + "+" + std::to_string(count);

        Bytes out(count + 16u, 0xEE);
        const std::optional<fileserver::ReadRequest> asked =
            fileserver::decode_read_request(request);
        EXPECT_TRUE(asked) << what;
        if (!asked) return reply;
        const fileserver::FileRead landed =
            server.read_file(fileserver::Attachment{conn, {}}, *asked, std::span(out).first(count));
        EXPECT_EQ(landed.completion, reply.completion) << what;
        EXPECT_EQ(wire_data(landed, out), reply.data) << what;
        EXPECT_TRUE(std::all_of(out.begin() + landed.count, out.end(),
                                [](uint8_t b) { return b == 0xEE; }))
            << what << ": written past the bytes read";

        Bytes taken(count, 0xEE);
        const fileserver::FileRead from_reply = fileserver::file_read_of(reply, taken);
        EXPECT_EQ(from_reply.completion, reply.completion) << what;
        EXPECT_EQ(wire_data(from_reply, taken), reply.data) << what;
        return reply;
    }
    // The reply data a FileRead stands for: count, pad, the buffer's bytes.
    static Bytes wire_data(const fileserver::FileRead& r, const Bytes& out) {
        if (!r.has_data) return {};
        return cat({be16(r.count), Bytes(r.pad, 0), Bytes(out.begin(), out.begin() + r.count)});
    }
    Bytes handle;
};

TEST_F(JobFilesTest, ReadsAtAnyOffsetWithAPadByteAtOddOnes) {
    struct Case {
        uint32_t offset;
        uint16_t count;
        Bytes data;
    } cases[] = {
        {0, 4, cat({be16(4), text("0123")})},
        {3, 4, cat({be16(4), {0}, text("3456")})},
        {8, 10, cat({be16(2), text("89")})},
        {9, 300, cat({be16(1), {0}, text("9")})},
        {10, 1, be16(0)},
        {11, 1, cat({be16(0), {0}})},
        {0xFFFFFFFF, 4, cat({be16(0), {0}})},
        {0, 0, be16(0)},
        {0, 0xFFFF, cat({be16(10), text("0123456789")})},
    };
    for (const auto& c : cases) {
        fileserver::Reply r = read(handle, c.offset, c.count);
        EXPECT_EQ(r.completion, 0) << c.offset << "+" << c.count;
        EXPECT_EQ(r.data, c.data) << c.offset << "+" << c.count;
    }
}

TEST_F(JobFilesTest, ReadsTheFileOnDiskWhenAsked) {
    dir.write("job1", "ABCDEFGHIJKL");
    EXPECT_EQ(read(handle, 10, 4).data, cat({be16(2), text("KL")}));
}

// Reads come from a read-ahead window: reads that cross its edge, go back,
// skip ahead or reach the end of a file of a few windows must see the file's
// bytes exactly.
TEST_F(JobFilesTest, ReadsAcrossTheReadAheadWindowSeeTheFileExactly) {
    const std::size_t window = fileserver::JobFiles::kReadAheadSize;
    std::string bytes(2 * window + 1001, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    dir.write("job1", bytes);
    struct Case {
        uint64_t offset;
        uint16_t count;
    } cases[] = {
        {0, 1024},
        {window - 1000, 1024},  // crosses into the second window
        {window - 1, 2},
        {window + 17, 4096},
        {100, 1024},                // back to the first window
        {2 * window - 3, 1024},     // crosses into the short last window
        {2 * window + 1000, 1024},  // the last byte only
        {2 * window + 1001, 1024},  // the end
        {3 * window, 1024},         // past the end
        {window - 1, 1},
    };
    for (const auto& c : cases) {
        const fileserver::Reply r = read(handle, static_cast<uint32_t>(c.offset), c.count);
        ASSERT_EQ(r.completion, 0) << c.offset;
        const std::size_t want =
            c.offset >= bytes.size() ? 0 : std::min<std::size_t>(c.count, bytes.size() - c.offset);
        const std::size_t pad = c.offset & 1;
        Bytes expected = cat({be16(static_cast<uint16_t>(want)), Bytes(pad, 0)});
        if (want)
            expected.insert(expected.end(), bytes.begin() + c.offset,
                            bytes.begin() + c.offset + want);
        EXPECT_EQ(r.data, expected) << c.offset << "+" << c.count;
    }
}

TEST_F(JobFilesTest, RefusesHandlesThatAreNotOpenOrBreakTheRule) {
    Bytes broken = handle;
    broken[0] ^= 1;  // first two bytes no longer one more than the next two
    Bytes other = handle;
    other[2] ^= 0x10;  // a handle never handed out, built by the rule
    other[0] = uint8_t(other[2] + 1);
    other[1] = other[3];
    struct Case {
        const char* what;
        Bytes handle;
        uint16_t conn;
    } cases[] = {
        {"breaks the rule", broken, kAliceConn},
        {"never opened", other, kAliceConn},
        {"another station's", handle, kAliceConn2},
        {"zero", Bytes(6, 0), kAliceConn},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.handle, 0, 4, c.conn).completion, 0x88) << c.what;
        EXPECT_TRUE(read(c.handle, 0, 4, c.conn).data.empty()) << c.what;
        EXPECT_EQ(server.handle(c.conn, 66, cat({{0}, c.handle})).completion, 0x88) << c.what;
    }
    // Still open after all that; closed once, then gone.
    EXPECT_EQ(read(handle, 0, 1).completion, 0);
    EXPECT_EQ(server.handle(kAliceConn, 66, cat({{0}, handle})).completion, 0);
    EXPECT_EQ(server.handle(kAliceConn, 66, cat({{0}, handle})).completion, 0x88);
    EXPECT_EQ(read(handle, 0, 1).completion, 0x88);
}

TEST_F(JobFilesTest, RuleWrapsAtTheTopOfSixteenBits) {
    EXPECT_EQ(fileserver::six_byte_handle(0x5678FFFF),
              (fileserver::SixByteHandle{0x00, 0x00, 0xFF, 0xFF, 0x78, 0x56}));
    EXPECT_EQ(fileserver::six_byte_handle(0x56781234),
              (fileserver::SixByteHandle{0x35, 0x12, 0x34, 0x12, 0x78, 0x56}));
}

TEST_F(JobFilesTest, BuiltInFileIsReadLikeAFileOnDisk) {
    fileserver::JobSpec job;
    job.number = 2;
    job.file = "files/built-in";
    job.client = "BOB";
    job.contents = text("built in");
    server.add_job("PRINTQ_0", job);
    fileserver::Reply r = send23(kAliceConn, 0x7C, cat({be32(queue), le16(0xFFFF)}));
    ASSERT_EQ(r.completion, 0);
    Bytes four(r.data.begin() + 10 + 52, r.data.begin() + 10 + 56);
    Bytes six = cat({le16(uint16_t((four[0] | four[1] << 8) + 1)), four});
    EXPECT_EQ(read(six, 6, 8).data, cat({be16(2), text("in")}));
    EXPECT_EQ(send23(kAliceConn, 0x87, cat({be32(queue), le32(2)})).data,
              cat({be32(queue), le32(2), be32(8)}));
}

// A name below the folder is opened only as a regular file reached through
// no link, by the kernel's resolution and by the walk name by name alike.
TEST(JobFileFolder, OpensOnlyARegularFileThroughNoLink) {
    TempDir outside;
    outside.write("target", "not the world's");
    TempDir world;
    world.write("files/a", "own bytes");
    world.write("files/sub/b", "own bytes too");
    std::filesystem::create_symlink(outside.path() / "target", world.path() / "files/link");
    std::filesystem::create_symlink("a", world.path() / "files/inner-link");
    std::filesystem::create_directory_symlink(outside.path(), world.path() / "files/linked-sub");
    std::filesystem::create_directory_symlink("sub", world.path() / "files/inner-sub");
    ASSERT_EQ(::mkfifo((world.path() / "files/fifo").c_str(), 0600), 0);
    const int fd = ::open((world.path() / "files").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    ASSERT_GE(fd, 0);
    const fileserver::JobFileFolder folder(fd, world.path() / "files");
    const std::string link = "a link, not a file of the world's own; nothing is read through it";
    struct Case {
        const char* name;
        std::string refusal;  // empty: opened, with the file's own bytes
    } cases[] = {
        {"a", ""},
        {"sub/b", ""},
        {"link", link},
        {"inner-link", link},  // even to a file of the folder
        {"linked-sub/target", link},
        {"inner-sub/b", link},
        {"fifo", "not a regular file"},  // and no wait for a writer
        {"sub", "not a regular file"},
        {"none", "does not exist"},
        {"a/b", "does not exist"},
        {"../files/a", "not inside its folder"},
        {"sub/../a", "not inside its folder"},
        {"", "not inside its folder"},
    };
    for (const auto resolution :
         {fileserver::Resolution::Kernel, fileserver::Resolution::NameByName}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (resolution == fileserver::Resolution::Kernel ? " (kernel)" : " (walk)"));
            const fileserver::OpenedFile opened = fileserver::open_beneath(fd, c.name, resolution);
            EXPECT_EQ(opened.refusal, c.refusal);
            EXPECT_EQ(opened.fd >= 0, c.refusal.empty());
            if (opened.fd < 0) continue;
            char bytes[32];
            const ssize_t n = ::read(opened.fd, bytes, sizeof bytes);
            EXPECT_EQ(std::string(bytes, n > 0 ? static_cast<std::size_t>(n) : 0u).rfind("own bytes", 0), 0u);
            ::close(opened.fd);
        }
    }
    // As a world names its job files: the folder's path, then the name.
    EXPECT_GE(fileserver::open_job_file(folder, world.path() / "files/./a").fd, 0);
    EXPECT_EQ(fileserver::open_job_file(folder, world.path() / "files/link").refusal,
              "job file " + (world.path() / "files/link").string() + ": " + link);
    EXPECT_EQ(fileserver::open_job_file(folder, world.path() / "world.json").refusal,
              "job file " + (world.path() / "world.json").string() + ": not inside " +
                  (world.path() / "files").string());
    EXPECT_EQ(read_file(outside.path() / "target"), "not the world's");
}

// A job file swapped for a link after the job was queued: the service is
// refused with the reason noted, the job stays queued, and its size is not
// the link's target's either.
TEST(JobFileFolder, AJobFileSwappedForALinkIsNotServed) {
    TempDir outside;
    outside.write("target", "someone else's bytes");
    TempDir world;
    world.write("files/job1", "the job's own bytes");
    fileserver::FileServer server("FS1", 3, 11);
    server.add_user("ALICE");
    const uint32_t queue = server.add_queue("PRINTQ_0", {"ALICE"});
    server.login(5, "ALICE");
    server.set_job_folder(std::make_shared<const fileserver::JobFileFolder>(
        ::open((world.path() / "files").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW),
        world.path() / "files"));
    fileserver::JobSpec job;
    job.number = 1;
    job.file = world.path() / "files/job1";
    job.client = "ALICE";
    server.add_job("PRINTQ_0", job);
    std::filesystem::remove(job.file);
    std::filesystem::create_symlink(outside.path() / "target", job.file);

    ASSERT_EQ(server.handle(5, 23, ncp23(0x6F, be32(queue))).completion, 0);
    EXPECT_EQ(server.handle(5, 23, ncp23(0x87, cat({be32(queue), le32(1)}))).completion,
              0xD0);
    EXPECT_EQ(server.handle(5, 23, ncp23(0x7C, cat({be32(queue), le16(0xFFFF)}))).completion,
              0xD0);
    EXPECT_EQ(server.take_refusal_note(),
              "job file " + job.file.string() +
                  ": a link, not a file of the world's own; nothing is read through it; job 1 "
                  "stays in the queue");
    EXPECT_EQ(server.take_refusal_note(), "");
    ASSERT_EQ(server.queues()[0].jobs.size(), 1u);
    EXPECT_FALSE(server.queues()[0].jobs[0].serviced_by);
}

}  // namespace
}  // namespace nwtest
