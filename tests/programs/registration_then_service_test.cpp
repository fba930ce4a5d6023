// The two programs on one world: a user whom KESTOR cannot serve the queue
// for is registered by MUNDIVEL run as SUPERVISOR, and then serves the job.
#include <gtest/gtest.h>

#include <string>

#include "tests/programs/world_dir.h"

namespace {

class RegistrationThenService : public nwtest::ProgramScenario {};

TEST_F(RegistrationThenService, AddedUserTakesTheJob) {
    for (const char* version : {"3.10", "3.11"}) {
        nwtest::WorldDir w("shell", version);
        w.world["connections"][0]["user"] = "BOB";
        const std::string bytes = nwtest::job_bytes(9000, 3);
        w.add_job(1, bytes);

        nwtest::ProgramResult r = w.kestor();
        EXPECT_EQ(r.out, "") << version;
        EXPECT_EQ(r.status, 1) << version;
        ASSERT_EQ(w.saved_jobs().size(), 1u) << version;

        w.world["connections"][0]["user"] = "SUPERVISOR";
        r = w.mundivel({"bob", "fs1", "printq_0"}, "a");
        EXPECT_EQ(r.status, 0) << version << "\n" << r.out;
        EXPECT_EQ(w.saved_queue_servers(), (std::vector<std::string>{"ALICE", "BOB"}));

        w.world["connections"][0]["user"] = "BOB";
        r = w.kestor();
        const std::string number = std::string(version) == "3.10" ? "256" : "1";
        EXPECT_EQ(r.out,
                  "\nProcessed Job successfully:\nJobNum: " + number + "    size: 9000\nSuccess\n")
            << version;
        EXPECT_EQ(r.status, 0) << version;
        EXPECT_TRUE(w.printq_out() == bytes) << version;
        EXPECT_TRUE(w.saved_jobs().empty()) << version;

        // Deleted again, BOB can no longer attach.
        w.world["connections"][0]["user"] = "SUPERVISOR";
        EXPECT_EQ(w.mundivel({"BOB", "FS1", "PRINTQ_0"}, "d").status, 0) << version;
        w.world["connections"][0]["user"] = "BOB";
        w.add_job(2, bytes);
        EXPECT_EQ(w.kestor().status, 1) << version;
        EXPECT_EQ(w.saved_jobs().size(), 1u) << version;
    }
}

}  // namespace
