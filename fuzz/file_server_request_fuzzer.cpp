// The simulated file server's handling of NCP requests: a few requests of
// fuzzer-chosen function, connection and bytes against a server with users,
// queues, queued jobs and logged-in connections. Any crash, sanitizer report
// or exception is a finding; a reply must also fit one packet.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fileserver/file_server.h"

namespace {

// The most reply bytes one packet carries after the IPX and NCP headers.
constexpr std::size_t kMaxReply = 0xFFFF - 30 - 8;

std::unique_ptr<fileserver::FileServer> make_server(FuzzedDataProvider& in) {
    // Versions around the format boundaries: older queue requests only, both.
    static constexpr uint8_t kVersions[][2] = {{2, 15}, {3, 11}, {4, 0}, {1, 0}, {3, 10}};
    const auto& v = kVersions[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kVersions) - 1)];
    auto server = std::make_unique<fileserver::FileServer>("FS1", v[0], v[1]);
    server->add_user("SUPERVISOR");
    server->add_user("ALICE");
    server->add_user("BOB");
    server->add_queue("PRINTQ_0", {"ALICE"});
    server->add_queue("PRINTQ_1", {});
    for (uint32_t number = 1; number <= 3; ++number) {
        fileserver::JobSpec job;
        job.number = number;
        job.file = "files/FS1-PRINTQ_0-" + std::to_string(number);
        job.type = static_cast<uint16_t>(number - 1);
        job.description = "job " + std::to_string(number);
        job.client = "BOB";
        job.hold = number == 3;
        job.contents = std::vector<uint8_t>(number * 700, static_cast<uint8_t>('a' + number));
        server->add_job("PRINTQ_0", job);
    }
    server->login(5, "ALICE");
    server->login(6, "BOB");
    server->login(300, "SUPERVISOR");
    return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    auto server = make_server(in);
    static constexpr uint16_t kConnections[] = {5, 6, 300, 7, 0};
    static constexpr uint8_t kFunctions[] = {23, 72, 66};
    for (int i = 0; i < 8 && in.remaining_bytes() > 0; ++i) {
        const uint16_t connection = in.PickValueInArray(kConnections);
        const uint8_t function = in.ConsumeIntegralInRange<uint8_t>(0, 7) != 0
                                     ? in.PickValueInArray(kFunctions)
                                     : in.ConsumeIntegral<uint8_t>();
        const std::vector<uint8_t> request =
            in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 600));
        const fileserver::Reply reply = server->handle(connection, function, request);
        if (reply.data.size() > kMaxReply) {
            std::fprintf(stderr, "reply of %zu bytes does not fit a packet\n", reply.data.size());
            std::abort();
        }
    }
    server->take_finished_files();
    return 0;
}
