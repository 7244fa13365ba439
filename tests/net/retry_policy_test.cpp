// The retry rules from values: which failures pass, the waits and their budget, and the low-speed
// rule over a body, with the times given by the test.
#include "net/retry_policy.h"

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const RetryClock::time_point kStart = RetryClock::time_point() + 1000h;

TEST(RetryPolicy, OnlyAnswersThatMeanNotNowArePassing) {
    struct Case {
        std::uint32_t status;
        bool passing;
    };
    const std::vector<Case> cases = {
        {408, true},  {429, true},  {500, true},  {502, true},  {503, true},  {504, true},
        {400, false}, {401, false}, {403, false}, {404, false}, {410, false}, {416, false},
        {501, false}, {505, false}, {0, false},   {206, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPassingStatus(c.status), c.passing) << c.status;
}

TEST(RetryPolicy, NetworkFaultsPassAndSecureChannelErrorsAreFinal) {
    struct Case {
        std::uint32_t code;
        bool passing;
        bool secure;
    };
    const std::vector<Case> cases = {
        {ERROR_WINHTTP_CANNOT_CONNECT, true, false},
        {ERROR_WINHTTP_TIMEOUT, true, false},
        {ERROR_WINHTTP_NAME_NOT_RESOLVED, true, false},
        {ERROR_WINHTTP_CONNECTION_ERROR, true, false},
        {ERROR_HANDLE_EOF, true, false},
        {10054, true, false},
        {0x80090304u, true, false},  // SEC_E_INTERNAL_ERROR
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, false, true},
        {ERROR_WINHTTP_SECURE_INVALID_CA, false, true},
        {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, false, true},
        {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, false, true},
        {ERROR_WINHTTP_SECURE_FAILURE, false, true},
        {ERROR_WINHTTP_REDIRECT_FAILED, false, false},
        {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, false, false},
        {ERROR_NOT_ENOUGH_MEMORY, false, false},
        {ERROR_DISK_FULL, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPassingNetworkError(c.code), c.passing) << c.code;
        EXPECT_EQ(IsSecureChannelError(c.code), c.secure) << c.code;
    }
}

TEST(RetryPolicy, RetryAfterIsReadInSecondsOnly) {
    struct Case {
        const wchar_t* value;
        std::optional<std::chrono::seconds> seconds;
    };
    const std::vector<Case> cases = {
        {L"0", 0s},
        {L"8", 8s},
        {L" 120 ", 120s},
        {L"86400", 86400s},
        {L"", std::nullopt},
        {L"-1", std::nullopt},
        {L"1.5", std::nullopt},
        {L"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
        {L"9999999999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseRetryAfterSeconds(c.value), c.seconds) << c.value;
}

// The waits a transfer gets when every attempt fails `attemptTakes` after it starts.
std::vector<milliseconds> WaitsUntilBudgetEnds(const RetrySchedule& schedule, milliseconds budget,
                                               milliseconds attemptTakes) {
    RetryBackoff backoff(schedule, budget, kStart);
    std::vector<milliseconds> waits;
    auto now = kStart;
    for (;;) {
        now += attemptTakes;
        const auto wait = backoff.NextWait(now);
        if (!wait) return waits;
        waits.push_back(*wait);
        now += *wait;
        if (waits.size() > 100) return waits;
    }
}

TEST(RetryBackoff, GrowsToThirtySecondsAndStopsAtTheBudget) {
    const RetrySchedule schedule = UpdateRetrySchedule();
    // A refused connection fails at once: 1+2+4+8+15+30+30+30 = 120 s of waiting fit two minutes.
    EXPECT_EQ(WaitsUntilBudgetEnds(schedule, schedule.budget, 0ms),
              (std::vector<milliseconds>{1s, 2s, 4s, 8s, 15s, 30s, 30s, 30s}));
    // Attempts that each take a 10 s connect time-out use the budget up sooner: the last starts
    // at 120 s.
    EXPECT_EQ(WaitsUntilBudgetEnds(schedule, schedule.budget, 10s),
              (std::vector<milliseconds>{1s, 2s, 4s, 8s, 15s, 30s}));
    EXPECT_EQ(WaitsUntilBudgetEnds(schedule, schedule.budget, 11s), (std::vector<milliseconds>{1s, 2s, 4s, 8s, 15s}));
    // The manifest's 15 s: four waits, then the other host.
    EXPECT_EQ(WaitsUntilBudgetEnds(schedule, schedule.shortBudget, 0ms),
              (std::vector<milliseconds>{1s, 2s, 4s, 8s}));
    EXPECT_TRUE(WaitsUntilBudgetEnds(RetrySchedule{}, 120s, 0ms).empty()) << "no schedule, one attempt";
}

TEST(RetryBackoff, RetryAfterReplacesTheWaitWithinTheBudget) {
    const RetrySchedule schedule = UpdateRetrySchedule();
    RetryBackoff backoff(schedule, schedule.budget, kStart);
    EXPECT_EQ(backoff.NextWait(kStart, 20s), milliseconds(20s));
    EXPECT_EQ(backoff.NextWait(kStart + 20s, 0s), milliseconds(0s));
    // Asked for more than is left: no attempt then, rather than one sooner than the server wants.
    EXPECT_EQ(backoff.NextWait(kStart + 20s, 101s), std::nullopt);
    EXPECT_EQ(backoff.NextWait(kStart + 20s, 100s), milliseconds(100s));
}

TEST(RetryBackoff, ARestartGivesAFullBudgetAndTheShortWaitsAgain) {
    const RetrySchedule schedule = UpdateRetrySchedule();
    RetryBackoff backoff(schedule, schedule.budget, kStart);
    EXPECT_EQ(backoff.NextWait(kStart), milliseconds(1s));
    EXPECT_EQ(backoff.NextWait(kStart + 1s), milliseconds(2s));
    EXPECT_EQ(backoff.NextWait(kStart + 119s), std::nullopt);
    backoff.Restart(kStart + 119s);
    EXPECT_EQ(backoff.NextWait(kStart + 200s), milliseconds(1s));
    EXPECT_EQ(backoff.NextWait(kStart + 201s), milliseconds(2s));
}

// One body: bytes arrive at given times; the rule's deadline is then where the body fails.
struct SpeedCase {
    const char* name;
    std::vector<std::pair<milliseconds, std::uint64_t>> arrivals;  // since the start, total so far
    milliseconds failsAt;                                         // since the start
};

TEST(LowSpeedRule, FailsAtTheEndOfTheFirstSlowWindowOrBelowTheFloor) {
    const std::vector<SpeedCase> cases = {
        {"NothingArrives", {}, 60s},
        {"LessThanAKibibyteInTheFirstMinute", {{10s, 1023}}, 60s},
        // 10 MiB in the first 5 s, then nothing: the window after the burst ends at 65 s, not 120 s.
        {"BurstThenStall", {{1s, 5u << 20}, {5s, 10u << 20}}, 65s},
        // A few bytes after the burst do not make a kibibyte: still the burst's window.
        {"BurstThenTrickle", {{5s, 10u << 20}, {30s, (10u << 20) + 500}, {50s, (10u << 20) + 1000}}, 65s},
        {"BurstThenTrickleThatAddsUp", {{5s, 10u << 20}, {30s, (10u << 20) + 500}, {50s, (10u << 20) + 1024}}, 90s},
        // 700 bytes every 25 s pass every window (1400 in any 60 s) but not the floor of 1 KiB/s.
        {"Drip", {{1s, 700}, {26s, 1400}, {51s, 2100}}, 61s},
        // At 2 KiB/s for ten minutes the floor is still ahead: the last window decides.
        {"SteadyAtTwiceTheFloor",
         [] {
             std::vector<std::pair<milliseconds, std::uint64_t>> arrivals;
             for (int second = 1; second <= 600; ++second) arrivals.push_back({milliseconds(second * 1000), 2048u * second});
             return arrivals;
         }(),
         660s},
    };
    const LowSpeedLimits limits;
    for (const SpeedCase& c : cases) {
        LowSpeedRule rule(limits, kStart);
        for (const auto& [when, total] : c.arrivals) {
            ASSERT_TRUE(rule.Holds(kStart + when)) << c.name << " failed before " << when.count() << " ms";
            rule.Received(kStart + when, total);
        }
        EXPECT_EQ(rule.Deadline() - kStart, c.failsAt) << c.name;
        EXPECT_TRUE(rule.Holds(kStart + c.failsAt - 1ms)) << c.name;
        EXPECT_FALSE(rule.Holds(kStart + c.failsAt)) << c.name;
    }
}

TEST(LowSpeedRule, ShorterLimitsForTests) {
    LowSpeedLimits limits;
    limits.window = 600ms;
    limits.floorBytesPerSecond = 0;  // no floor
    LowSpeedRule rule(limits, kStart);
    rule.Received(kStart + 100ms, 4096);
    EXPECT_EQ(rule.Deadline(), kStart + 700ms);
    rule.Received(kStart + 650ms, 5000);  // under a kibibyte more
    EXPECT_EQ(rule.Deadline(), kStart + 700ms);
    rule.Received(kStart + 690ms, 5120);
    EXPECT_EQ(rule.Deadline(), kStart + 1250ms);
}

}  // namespace
}  // namespace quorvel
