// Stations: how a program names itself, and when a named station has ended.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

#include "workstation/refusal_log.h"
#include "world/station.h"

namespace {

// Checks how stations are named and when they count as ended, and the wording of refused requests
// in the log. A station name joins process id, start time and boot with colons, and a served
// station adds a slash and a number. This helper builds names for other processes by keeping this
// process's boot part, so only the id and start time differ. One test follows a real child from
// running, through killed but not yet waited for, to reaped.
std::string station_of(pid_t pid, const std::string& start) {
    const std::string me = nwworld::this_station();
    return std::to_string(pid) + ":" + start + me.substr(me.rfind(':'));
}

TEST(Station, ThisProcessRunsAndOthersHaveEndedOrNeverRan) {
    const std::string me = nwworld::this_station();
    ASSERT_TRUE(nwworld::is_station_name(me)) << me;
    EXPECT_EQ(me.substr(0, me.find(':')), std::to_string(::getpid()));
    EXPECT_FALSE(nwworld::station_gone(me));

    // The text between the first and last colon. In 12:345:ab these are at 2 and 6, so three
    // characters from position 3 give 345.
    const std::string start = me.substr(me.find(':') + 1, me.rfind(':') - me.find(':') - 1);
    // Each name spoils one part: an extra digit changes the start time, so a reused process id is
    // not taken for the old station.
    struct Case {
        const char* what;
        std::string station;
    } gone[] = {
        {"the same process id, started at another time", station_of(::getpid(), start + "1")},
        {"a process id no process has", station_of(999999999, start)},
        {"another boot", me.substr(0, me.rfind(':') + 1) + "0000-00"},
        {"not a station name", "me"},
    };
    for (const auto& c : gone) EXPECT_TRUE(nwworld::station_gone(c.station)) << c.what;
}

// A station this process serves (a DOS machine of nwbridge) runs while the
// process runs; its number follows a slash.
TEST(Station, AStationThisProcessServesRunsWithIt) {
    const std::string me = nwworld::this_station();
    EXPECT_EQ(nwworld::served_station(7), me + "/7");
    EXPECT_TRUE(nwworld::is_station_name(nwworld::served_station(7)));
    EXPECT_FALSE(nwworld::station_gone(nwworld::served_station(255)));
    EXPECT_TRUE(nwworld::station_gone(station_of(999999999, "1") + "/2"))
        << "its process has ended";
    // Rejected are a missing number, zero, a leading zero, a non-digit, a second slash, ten
    // digits, and a number without a process.
    for (const std::string& bad : {me + "/", me + "/0", me + "/07", me + "/x", me + "/1/2",
                                   me + "/1234567890", std::string("/3")})
        EXPECT_FALSE(nwworld::is_station_name(bad)) << bad;
}

TEST(Station, AProcessThatEndedButIsNotWaitedForHasEnded) {
    // The child only pauses, so it stays alive until the kill below.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    // The child's start time, read while it runs.
    std::string running;
    for (int i = 0; i < 100 && running.empty(); ++i) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name in parentheses may itself hold spaces or parentheses, so the split
        // starts after the last one. Skipping two characters reaches field 3.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        // Counts from field 3 to field 22, the start time in /proc stat.
        for (int n = 3; n <= 22 && fields >> field; ++n)
            if (n == 22) running = field;
    }
    ASSERT_FALSE(running.empty());
    const std::string station = station_of(child, running);
    EXPECT_FALSE(nwworld::station_gone(station));
    ::kill(child, SIGKILL);
    // A zombie until waited for: gone all the same.
    for (int i = 0; i < 200; ++i) {
        // Cleared each round: with WNOHANG, waitid also returns 0 when the child has not ended,
        // and then only si_pid tells the difference.
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped; without it the zombie would be gone before the check
        // after the loop.
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child)
            break;
        // At most 200 rounds of 5 ms, about one second.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The zombie still has its process id and start time, so finding those cannot be enough to
    // call it running.
    EXPECT_TRUE(nwworld::station_gone(station));
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(nwworld::station_gone(station));
}

TEST(RefusalLog, NamesTheRequestAndTheCompletionCode) {
    // For function 23 the third request byte is the subfunction, printed in decimal: 0x83 gives
    // 23/131. A request too short to hold one is named by its function alone, as are 72 and 66.
    // Unlisted requests and codes still give a full line, with the number kept and the word
    // unknown.
    struct Case {
        uint8_t function;
        std::vector<uint8_t> request;
        uint8_t completion;
        const char* line;
    } cases[] = {
        {23,
         {0, 5, 0x83},
         0xD6,
         "NCP 23/131 finish servicing queue job refused: completion 0xD6 no job rights"},
        {23,
         {0, 5, 0x72},
         0xFF,
         "NCP 23/114 finish servicing queue job (older) refused: completion 0xFF failure"},
        {23,
         {0, 1, 0x41},
         0xF8,
         "NCP 23/65 add bindery object to set refused: completion 0xF8 no property write "
         "privilege"},
        {23,
         {0, 1, 0x99},
         0xFB,
         "NCP 23/153 unknown request refused: completion 0xFB no such property or unknown request"},
        {72, {0}, 0x88, "NCP 72 read from file refused: completion 0x88 invalid file handle"},
        {66, {0}, 0x42, "NCP 66 close file refused: completion 0x42 unknown"},
        {23, {0}, 0xFF, "NCP 23 unknown request refused: completion 0xFF failure"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ws::refusal_line(c.function, c.request, c.completion), c.line);
}

}  // namespace
