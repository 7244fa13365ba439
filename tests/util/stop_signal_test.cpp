#include "util/stop_signal.h"

#include <gtest/gtest.h>

#include <future>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

TEST(StopSignal, SetAndResetShowInTheFlagTheWaitAndTheHandle) {
    StopSignal signal;
    EXPECT_FALSE(signal.IsSet());
    EXPECT_FALSE(signal.WaitFor(0ms));
    EXPECT_EQ(WaitForSingleObject(signal.handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    signal.Set();
    EXPECT_TRUE(signal.IsSet());
    EXPECT_TRUE(signal.WaitFor(0ms));
    EXPECT_EQ(WaitForSingleObject(signal.handle(), 0), WAIT_OBJECT_0);
    signal.Set();  // a second Set changes nothing
    EXPECT_TRUE(signal.WaitFor(0ms));

    signal.Reset();
    EXPECT_FALSE(signal.IsSet());
    EXPECT_FALSE(signal.WaitFor(0ms));
    EXPECT_EQ(WaitForSingleObject(signal.handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(StopSignal, ASetFromAnotherThreadEndsABlockedWait) {
    StopSignal signal;
    StopSignal waiting;
    std::future<bool> waiter = std::async(std::launch::async, [&] {
        waiting.Set();
        return signal.WaitFor(std::chrono::minutes(5));
    });
    ASSERT_TRUE(waiting.WaitFor(10s));
    signal.Set();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
}

TEST(WaitForAny, NamesTheSignalledHandleSkippingNullOnes) {
    StopSignal first;
    StopSignal second;
    EXPECT_EQ(WaitForAny({first.handle(), nullptr, second.handle()}, 0ms), -1);
    second.Set();
    EXPECT_EQ(WaitForAny({first.handle(), nullptr, second.handle()}, 0ms), 2);
    first.Set();
    EXPECT_EQ(WaitForAny({nullptr, first.handle()}, 0ms), 1);
}

TEST(WaitMilliseconds, RoundsUpAndNeverWaitsForever) {
    using std::chrono::steady_clock;
    const std::pair<steady_clock::duration, DWORD> cases[] = {
        {-5ms, 0},
        {0ms, 0},
        {1ns, 1},
        {1500us, 2},
        {7s, 7000},
        {std::chrono::hours(24 * 60), INFINITE - 1},
    };
    for (const auto& [timeout, expected] : cases) {
        EXPECT_EQ(WaitMilliseconds(timeout), expected) << timeout.count();
    }
}

}  // namespace
}  // namespace quorvel
