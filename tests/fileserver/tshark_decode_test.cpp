// The server's replies as tshark's NCP dissector decodes them, from a pcap of
// requests and replies framed as on the wire.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "tests/support/fileserver_fixture.h"
#include "tests/fileserver/pcap_capture.h"
#include "tests/support/tshark.h"

namespace nwtest {
namespace {

using Fields = std::map<std::string, std::string>;

// One exchange and what tshark must decode in its reply.
struct Expect {
    uint16_t conn;
    uint8_t function;
    // The body after the function code. For function 23 it starts with a two-byte length and the
    // subfunction, so the subfunction is at index 2.
    Bytes request;
    std::string subfunction;  // as tshark prints it, empty for none
    std::string completion;
    // Fields left out here are not compared. An empty map leaves the types, function, subfunction
    // and completion code as the checks.
    Fields reply;
};

// The order here is the column order of tshark's output: entry f lands in column 5 + f, after five
// fixed columns. A field named in Expect::reply must also stand in this list, or the comparison
// loop never looks at it.
const char* const FIELDS[] = {
    "ncp.server_name",       "ncp.os_major_version",
    "ncp.os_minor_version",  "ncp.volumes_supported_max",
    "ncp.user_id",           "ncp.object_name_len",
    "ncp.s_minute",          "ncp.s_day_of_week",
    "ncp.job_count",         "ncp.job_number",
    "ncp.job_number_long",   "ncp.job_position",
    "ncp.job_position_word", "ncp.job_file_name",
    "ncp.job_file_handle",   "ncp.job_file_handle_long",
    "ncp.server_station",    "ncp.server_station_long",
    "ncp.server_id_number",  "ncp.client_id_number",
    "ncp.next_record",       "ncp.text_job_description",
    "ncp.file_size",         "ncp.num_bytes",
    "ncp.record_in_use",
};

class TsharkDecodeTest : public ServerTest {
protected:
    // The capture is written to and read back from this one path, inside the fixture's temporary
    // directory.
    std::filesystem::path pcap() const { return dir.path() / "trace.pcap"; }
    // This member hides the free function of the same name, so the call needs its namespace in
    // front.
    std::string tshark(const std::string& args) { return nwtest::tshark(pcap(), args); }
};

// The exchanges run in order against one server and lean on each other. Alice attaches to the
// queue before she takes jobs, job 1 is read, closed and finished before job 2 is taken, and job 2
// is given back twice before it is finished. Moving or removing an entry can change the completion
// codes and handles of those after it.
TEST_F(TsharkDecodeTest, RepliesDecodeFieldByField) {
    // The lengths return in the expected values: 10 and 3 are the file sizes. A read of 8 bytes at
    // offset 7 of job 1 yields 10 - 7 = 3.
    add_job(1, "0123456789");
    add_job(2, "abc");
    Bytes q = be32(queue);
    // The same body serves three requests: 0x41 adds BOB to Q_SERVERS, a second 0x41 gets 0xe9
    // because he is there already, and 0x42 takes him out again. That is why Bob's attach with
    // 0x6F then fails with 0xd3 while Alice's succeeds.
    const Bytes set_request =
        cat({be16(3), name("PRINTQ_0"), name("Q_SERVERS"), be16(1), name("BOB")});
    // Handles as the server hands them out: the first job file opened, then the second.
    auto h1 = fileserver::six_byte_handle(0x00010300), h2 = fileserver::six_byte_handle(0x00010301);
    // The reads and the close need handle1 before any reply has been seen, so both handles are
    // worked out in advance. Handle2 is used while job 2 is still unopened and must give 0x88.
    // When job 2 is opened, its 0x00010301, sent low byte first, shows in the newer reply as
    // 0x01030100.
    Bytes handle1(h1.begin(), h1.end()), handle2(h2.begin(), h2.end());

    // The dissector reads the newer job numbers high byte first, so job 1,
    // sent low byte first as the client's records hold it, shows as 0x01000000.
    std::vector<Expect> exchanges = {
        {kAliceConn,
         23,
         ncp23(0x11, {}),
         "17",
         "0x00",
         {{"ncp.server_name", "FS1"},
          {"ncp.os_major_version", "3"},
          {"ncp.os_minor_version", "11"},
          {"ncp.volumes_supported_max", "32"}}},
        {kAliceConn,
         23,
         ncp23(0x16, {kAliceConn}),
         "22",
         "0x00",
         {{"ncp.user_id", "0x2b000001"},
          {"ncp.object_name_len", "ALICE"},
          {"ncp.s_minute", "30"},
          {"ncp.s_day_of_week", "0x04"}}},
        {kAliceConn,
         23,
         ncp23(0x1C, le32(kAliceConn)),
         "28",
         "0x00",
         {{"ncp.user_id", "0x2b000001"}, {"ncp.object_name_len", "ALICE"}}},
        {kAliceConn,
         23,
         ncp23(0x35, cat({be16(3), name("PRINTQ_0")})),
         "53",
         "0x00",
         {{"ncp.object_name_len", "PRINTQ_0"}}},
        {kAliceConn, 23, ncp23(0x35, cat({be16(3), name("PRINTQ_*")})), "53", "0xf0", {}},
        {kSupervisorConn, 23, ncp23(0x41, set_request), "65", "0x00", {}},
        {kSupervisorConn, 23, ncp23(0x41, set_request), "65", "0xe9", {}},
        {kSupervisorConn, 23, ncp23(0x42, set_request), "66", "0x00", {}},
        {kBobConn, 23, ncp23(0x6F, q), "111", "0xd3", {}},
        {kAliceConn, 23, ncp23(0x6F, q), "111", "0x00", {}},
        {kAliceConn,
         23,
         ncp23(0x6B, q),
         "107",
         "0x00",
         {{"ncp.job_count", "2"}, {"ncp.job_number", "1,2"}}},
        {kAliceConn,
         23,
         ncp23(0x81, cat({q, le32(0)})),
         "129",
         "0x00",
         {{"ncp.job_number_long", "0x01000000,0x02000000"}}},
        {kAliceConn,
         23,
         ncp23(0x6C, cat({q, be16(2)})),
         "108",
         "0x00",
         {{"ncp.job_number", "2"},
          {"ncp.job_position", "2"},
          {"ncp.job_file_name", "00000002.SRV"},
          {"ncp.client_id_number", "0x2b000002"},
          {"ncp.text_job_description", "job 2"},
          {"ncp.server_station", "0"}}},
        {kAliceConn,
         23,
         ncp23(0x7A, cat({q, le32(1)})),
         "122",
         "0x00",
         {{"ncp.record_in_use", "0x0000"},
          {"ncp.next_record", "2"},
          {"ncp.job_number_long", "0x01000000"},
          {"ncp.job_position_word", "1"},
          {"ncp.text_job_description", "job 1"}}},
        {kAliceConn,
         23,
         ncp23(0x71, cat({q, be16(0xFFFF)})),
         "113",
         "0x00",
         {{"ncp.job_number", "1"},
          {"ncp.job_file_handle", "010300030100"},
          {"ncp.server_station", "5"},
          {"ncp.server_id_number", "0x2b000001"}}},
        {kAliceConn,
         23,
         ncp23(0x78, cat({q, be16(1)})),
         "120",
         "0x00",
         {{"ncp.job_number", "1"}, {"ncp.file_size", "10"}}},
        {kAliceConn,
         72,
         cat({{0}, handle1, be32(0), be16(4)}),
         "",
         "0x00",
         {{"ncp.num_bytes", "4"}}},
        {kAliceConn,
         72,
         cat({{0}, handle1, be32(7), be16(8)}),
         "",
         "0x00",
         {{"ncp.num_bytes", "3"}}},
        {kAliceConn, 72, cat({{0}, handle2, be32(0), be16(4)}), "", "0x88", {}},
        {kAliceConn, 66, cat({{0}, handle1}), "", "0x00", {}},
        {kAliceConn, 23, ncp23(0x72, cat({q, be16(1)})), "114", "0x00", {}},  // no charge field
        {kAliceConn,
         23,
         ncp23(0x7C, cat({q, le16(0xFFFF)})),
         "124",
         "0x00",
         {{"ncp.job_number_long", "0x02000000"},
          {"ncp.job_file_handle_long", "0x01030100"},
          {"ncp.server_station_long", "5"}}},
        {kAliceConn,
         23,
         ncp23(0x87, cat({q, le32(2)})),
         "135",
         "0x00",
         {{"ncp.job_number_long", "0x02000000"}, {"ncp.file_size", "3"}}},
        {kAliceConn, 23, ncp23(0x84, cat({q, le32(2)})), "132", "0x00", {}},
        {kAliceConn,
         23,
         ncp23(0x71, cat({q, be16(0xFFFF)})),
         "113",
         "0x00",
         {{"ncp.job_number", "2"}}},
        {kAliceConn, 23, ncp23(0x73, cat({q, be16(2)})), "115", "0x00", {}},
        {kAliceConn, 23, ncp23(0x73, cat({q, be16(2)})), "115", "0xd6", {}},
        {kAliceConn, 23, ncp23(0x71, cat({q, be16(0xFFFF)})), "113", "0x00", {}},
        {kAliceConn, 23, ncp23(0x72, cat({q, be16(2), be32(0)})), "114", "0x00", {}},
        {kAliceConn, 23, ncp23(0x7C, cat({q, le16(0xFFFF)})), "124", "0xd5", {}},
        {kAliceConn, 23, ncp23(0x83, cat({q, le32(2), le32(0)})), "131", "0xd5", {}},
        {kAliceConn, 23, ncp23(0x70, q), "112", "0x00", {}},
    };
    // Frame number of the one request that tshark should call malformed. Frames count from 1 and
    // an exchange takes two, so exchange i has its request at 2 * i + 1 and its reply right after.
    // The finish without a charge is exchange 20, hence frame 41.
    std::size_t charge_less_finish = 0;
    {
        // The inner block ends the capture's life before tshark opens the file, so nothing is left
        // unwritten in it.
        PcapCapture cap(pcap());
        for (std::size_t i = 0; i < exchanges.size(); ++i) {
            const auto& e = exchanges[i];
            cap.exchange(server, e.conn, e.function, e.request);
            // Nine bytes are length (2), subfunction (1), queue (4) and job (2). The later finish
            // with a charge has four more and does not match.
            if (e.function == 23 && e.request[2] == 0x72 && e.request.size() == 9)
                charge_less_finish = 2 * i + 1;
        }
    }

    // occurrence=a with a comma as aggregator puts repeated fields into one column, which is how
    // two jobs become "1,2". The fixed columns are 0 frame number, 1 type, 2 function, 3
    // subfunction and 4 completion code.
    std::string args =
        "-T fields -E separator=/t -E occurrence=a -E aggregator=, -e frame.number "
        "-e ncp.type -e ncp.func -e ncp.subfunc -e ncp.completion_code";
    for (const char* f : FIELDS) args += std::string(" -e ") + f;
    std::istringstream lines(tshark(args));
    std::vector<std::vector<std::string>> frames;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cols;
        std::size_t start = 0;
        // Empty columns are kept, since most fields are missing from a given frame and the later
        // columns must not move up. "a, tab, tab, b" gives "a", "" and "b".
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            cols.push_back(line.substr(start, tab - start));
        // The text after the last tab has no tab to end it, so the loop leaves it out; it may be
        // empty.
        cols.push_back(line.substr(start));
        frames.push_back(cols);
    }
    // Stops here when frames are missing, because the loop below indexes two for each exchange
    // without checking.
    ASSERT_EQ(frames.size(), 2 * exchanges.size()) << "tshark missing?";

    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        const auto& e = exchanges[i];
        const auto& request = frames[2 * i];
        const auto& reply = frames[2 * i + 1];
        std::string what = "exchange " + std::to_string(i) + " (function " +
                           std::to_string(e.function) + "/" + e.subfunction + ")";
        char function[8];
        // tshark prints the function in hex, so 23 is compared as "0x17" and 72 as "0x48".
        std::snprintf(function, sizeof function, "0x%02x", e.function);
        EXPECT_EQ(request[1], "0x2222") << what;
        EXPECT_EQ(request[2], function) << what;
        EXPECT_EQ(request[3], e.subfunction) << what;
        EXPECT_EQ(reply[1], "0x3333") << what;
        // NCP replies carry no function code of their own; tshark fills it in from the request it
        // paired with the reply.
        EXPECT_EQ(reply[2], function) << what;  // matched to its request
        EXPECT_EQ(reply[3], e.subfunction) << what;
        EXPECT_EQ(reply[4], e.completion) << what;
        for (std::size_t f = 0; f < std::size(FIELDS); ++f) {
            auto want = e.reply.find(FIELDS[f]);
            if (want != e.reply.end()) {
                // The 5 skips the fixed columns and must change if the -e options before FIELDS
                // do.
                EXPECT_EQ(reply[5 + f], want->second) << what << " " << FIELDS[f];
            }
        }
    }

    // Only the older finish without its charge field is malformed to the dissector.
    EXPECT_EQ(tshark("-2 -Y _ws.malformed -T fields -e frame.number"),
              std::to_string(charge_less_finish) + "\n");
}

}  // namespace
}  // namespace nwtest
