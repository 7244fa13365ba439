// The low-speed rule over a real body: a burst followed by a trickle is found one window after the
// burst, not a window after the window that held it. Windows are shortened for the test.
#include <gtest/gtest.h>

#include <atomic>

#include "net/http_get.h"
#include "net/transfer_sinks.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;
using test::HttpTestServer;
using Clock = std::chrono::steady_clock;

TEST(TransferPace, ABurstThenATrickleFailsWithinAWindowAndAReadTimeOutOfTheBurst) {
    constexpr auto kWindow = 1000ms;
    constexpr int kReceiveTimeoutMs = 300;
    HttpSessionOptions options;
    options.receiveTimeoutMs = kReceiveTimeoutMs;
    options.lowSpeedWindow = kWindow;
    options.lowSpeedBytes = 1024;

    HttpTestServer server;
    // 200,000 bytes at once, then 10 bytes every 100 ms: never a read time-out, but 100 bytes a
    // window after the burst.
    std::atomic<Clock::rep> burstSent{0};
    HttpResponse response = HttpResponse::Ok(test::PatternBytes(400000));
    response.burstBytes = 200000;
    response.trickleBytes = 10;
    response.trickleInterval = 100ms;
    response.afterBurst = [&] { burstSent = Clock::now().time_since_epoch().count(); };
    server.Serve("/file", response);

    HttpSession session(options);
    std::string body;
    MemorySink sink(body);
    TransferFailure failure;
    EXPECT_FALSE(session.Get(server.Url("/file"), sink, TransferRequest{}, failure));
    const auto ended = Clock::now();

    EXPECT_EQ(failure.step, TransferStep::Read);
    EXPECT_TRUE(failure.timedOut);
    ASSERT_NE(burstSent.load(), 0);
    const auto afterBurst = ended - Clock::time_point(Clock::duration(burstSent.load()));
    EXPECT_LT(afterBurst, kWindow + std::chrono::milliseconds(kReceiveTimeoutMs))
        << std::chrono::duration_cast<std::chrono::milliseconds>(afterBurst).count() << " ms after the burst";
    EXPECT_GE(body.size(), 200000u);
}

}  // namespace
}  // namespace quorvel
