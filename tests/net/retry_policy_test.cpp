// The retry rules from values: which failures pass, the waits and their budget, and the low-speed
// rule over a body, with the times given by the test.
#include "net/retry_policy.h"

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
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

TEST(RetryPolicy, NetworkFaultsPassBeforeTheRequestWentOutAndAnyCodeButAVerdictPassesAfter) {
    struct Case {
        std::uint32_t code;
        bool passingBefore;  // no request went out yet (connecting, TLS handshake)
        bool passingAfter;   // waiting for the headers or reading the body
        bool verdict;
    };
    const std::vector<Case> cases = {
        {ERROR_WINHTTP_CANNOT_CONNECT, true, true, false},
        {ERROR_WINHTTP_TIMEOUT, true, true, false},
        {ERROR_WINHTTP_NAME_NOT_RESOLVED, true, true, false},
        {ERROR_WINHTTP_CONNECTION_ERROR, true, true, false},
        {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, true, true, false},
        {ERROR_HANDLE_EOF, true, true, false},
        {10054, true, true, false},
        {0x80090304u, true, true, false},  // SEC_E_INTERNAL_ERROR
        // Wine's code for a time-out in the middle of a TLS record, and other codes of that layer.
        {0x80090318u, false, true, false},  // SEC_E_INCOMPLETE_MESSAGE
        {0x80090330u, false, true, false},  // SEC_E_DECRYPT_FAILURE
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, false, true, false},
        {ERROR_WINHTTP_INTERNAL_ERROR, false, true, false},
        {ERROR_DISK_FULL, false, true, false},
        // A redirect the session refuses is its verdict on the answer, however far the request got.
        {ERROR_WINHTTP_REDIRECT_FAILED, false, false, false},
        {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, false, false, false},
        {ERROR_WINHTTP_INVALID_URL, false, false, false},
        {ERROR_WINHTTP_SECURE_FAILURE, false, false, true},
        {ERROR_WINHTTP_SECURE_INVALID_CA, false, false, true},
        {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, false, false, true},
        {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, false, false, true},
        {ERROR_WINHTTP_SECURE_CERT_REVOKED, false, false, true},
        {ERROR_WINHTTP_SECURE_INVALID_CERT, false, false, true},
        {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, false, false, true},
        {ERROR_NOT_ENOUGH_MEMORY, false, false, false},
        {ERROR_OUTOFMEMORY, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPassingNetworkFailure(c.code, false), c.passingBefore) << c.code;
        EXPECT_EQ(IsPassingNetworkFailure(c.code, true), c.passingAfter) << c.code;
        EXPECT_EQ(IsCertificateVerdict(c.code), c.verdict) << c.code;
    }
}

TEST(RetryPolicy, RetryAfterIsReadAsDelaySecondsOfAnyLength) {
    const std::chrono::seconds longest = kLongestRetryAfter;
    struct Case {
        const wchar_t* value;
        std::optional<std::chrono::seconds> seconds;
    };
    const std::vector<Case> cases = {
        {L"0", 0s},
        {L"8", 8s},
        {L" 120 ", 120s},
        {L"0000000120", 120s},
        {L"000000000000000000000000000000000000000120", 120s},
        {L"86400", 86400s},
        // Longer than any budget: read as the longest wait, which ends the tries.
        {L"86401", longest},
        {L"9999999999", longest},
        {L"99999999999999999999999999999999999999999999", longest},
        {L"", std::nullopt},
        {L" ", std::nullopt},
        {L"-1", std::nullopt},
        {L"+5", std::nullopt},
        {L"1.5", std::nullopt},
        {L"12 s", std::nullopt},
        {L"99999999999999999999999999x", std::nullopt},
        {L"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseRetryAfterSeconds(c.value), c.seconds) << c.value;
}

// The waits a transfer gets when every attempt fails `attemptTakes` after it starts.
std::vector<milliseconds> WaitsUntilBudgetEnds(const RetrySchedule& schedule, milliseconds budget,
                                               milliseconds attemptTakes, std::uint64_t seed = 0) {
    RetryBackoff backoff(schedule, budget, kStart, seed);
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

// The update's schedule with each wait the whole of its step.
RetrySchedule UnspreadUpdateSchedule() {
    RetrySchedule schedule = UpdateRetrySchedule();
    schedule.spread = RetrySpread::None;
    return schedule;
}

TEST(RetryBackoff, GrowsToThirtySecondsAndStopsAtTheBudget) {
    const RetrySchedule schedule = UnspreadUpdateSchedule();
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

TEST(RetryBackoff, RetryAfterReplacesTheWaitWithinTheBudgetAsTheServerAsked) {
    const RetrySchedule schedule = UpdateRetrySchedule();
    // The spread never touches what a server asked for, whatever the seed.
    for (const std::uint64_t seed : {0ull, 1ull, 0x5eedull, ~0ull}) {
        SCOPED_TRACE(seed);
        RetryBackoff backoff(schedule, schedule.budget, kStart, seed);
        EXPECT_EQ(backoff.NextWait(kStart, 20s), milliseconds(20s));
        EXPECT_EQ(backoff.NextWait(kStart + 20s, 0s), milliseconds(0s));
        EXPECT_EQ(backoff.NextWait(kStart + 20s, 1234ms), 1234ms);
        // Asked for more than is left: no attempt then, rather than one sooner than the server wants.
        EXPECT_EQ(backoff.NextWait(kStart + 20s, 101s), std::nullopt);
        EXPECT_EQ(backoff.NextWait(kStart + 20s, kLongestRetryAfter), std::nullopt);
        EXPECT_EQ(backoff.NextWait(kStart + 20s, 100s), milliseconds(100s));
    }
}

// Many transfers' waits, each transfer seeded as a session seeds its transfers.
struct SpreadCase {
    const char* name;
    RetrySpread spread;
    double lowest;  // share of the step
    double mean;
};

TEST(RetryBackoff, EachWaitIsADrawWithinItsStepAndNoTwoSeedsWaitAlike) {
    constexpr std::uint64_t kRunSeed = 20260417;
    constexpr int kTransfers = 2000;
    const std::vector<SpreadCase> cases = {
        {"Equal", RetrySpread::Equal, 0.5, 0.75},
        {"Full", RetrySpread::Full, 0.0, 0.5},
    };
    for (const SpreadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " spread, run seed " << kRunSeed);
        RetrySchedule schedule = UpdateRetrySchedule();
        schedule.spread = c.spread;
        const std::vector<milliseconds>& steps = schedule.waits;
        std::vector<std::vector<milliseconds>> schedules;
        for (int transfer = 0; transfer < kTransfers; ++transfer) {
            const std::uint64_t seed = TransferSeed(kRunSeed, transfer);
            schedules.push_back(WaitsUntilBudgetEnds(schedule, 10min, 0ms, seed));
            EXPECT_EQ(WaitsUntilBudgetEnds(schedule, 10min, 0ms, seed), schedules.back()) << "same seed";
        }
        for (std::size_t k = 0; k < steps.size(); ++k) {
            const double step = static_cast<double>(steps[k].count());
            double sum = 0;
            double low = step;
            double high = 0;
            std::set<std::int64_t> distinct;
            for (const auto& waits : schedules) {
                ASSERT_GT(waits.size(), k);
                const double wait = static_cast<double>(waits[k].count());
                ASSERT_GE(wait, c.lowest * step) << "step " << k;
                ASSERT_LE(wait, step) << "step " << k;
                sum += wait;
                low = std::min(low, wait);
                high = std::max(high, wait);
                distinct.insert(waits[k].count());
            }
            const double range = step * (1 - c.lowest);
            EXPECT_NEAR(sum / kTransfers, c.mean * step, 0.03 * range) << "step " << k;
            EXPECT_LT(low, c.lowest * step + 0.01 * range) << "step " << k << ": the draws reach the bottom";
            EXPECT_GT(high, step - 0.01 * range) << "step " << k << ": and the top";
            // The 1 s step has 501 (Equal) or 1001 (Full) values in milliseconds; the others more.
            EXPECT_GT(distinct.size(), std::min<std::size_t>(kTransfers / 2, static_cast<std::size_t>(range) / 2))
                << "step " << k;
        }
        std::set<std::vector<milliseconds>> unique(schedules.begin(), schedules.end());
        EXPECT_EQ(unique.size(), schedules.size()) << "two seeds drew the same schedule";
    }
}

TEST(RetryBackoff, TheUpdatesWaitsSpreadOverTheSecondHalfOfEachStep) {
    const RetrySchedule schedule = UpdateRetrySchedule();
    EXPECT_EQ(schedule.spread, RetrySpread::Equal);
    const std::vector<milliseconds> waits = WaitsUntilBudgetEnds(schedule, 10min, 0ms, TransferSeed(7, 0));
    ASSERT_GE(waits.size(), schedule.waits.size());
    EXPECT_NE(std::vector<milliseconds>(waits.begin(), waits.begin() + schedule.waits.size()), schedule.waits);
    // Shorter waits leave room for more attempts in the same two minutes, never fewer.
    EXPECT_GE(WaitsUntilBudgetEnds(schedule, schedule.budget, 0ms, TransferSeed(7, 0)).size(), 8u);
}

TEST(RetryBackoff, ARestartGivesAFullBudgetAndTheShortWaitsAgain) {
    const RetrySchedule schedule = UnspreadUpdateSchedule();
    RetryBackoff backoff(schedule, schedule.budget, kStart);
    EXPECT_EQ(backoff.NextWait(kStart), milliseconds(1s));
    EXPECT_EQ(backoff.NextWait(kStart + 1s), milliseconds(2s));
    EXPECT_EQ(backoff.NextWait(kStart + 119s), std::nullopt);
    backoff.Restart(kStart + 119s);
    EXPECT_EQ(backoff.NextWait(kStart + 200s), milliseconds(1s));
    EXPECT_EQ(backoff.NextWait(kStart + 201s), milliseconds(2s));
}

// Two transfers on one shared backoff walk one schedule between them and meet one budget, counted
// from the first to join: the second joining later neither restarts it nor brings its own.
TEST(SharedBackoff, TransfersThatShareItWalkOneScheduleWithinOneBudget) {
    const RetrySchedule schedule = UnspreadUpdateSchedule();
    SharedBackoff shared;
    EXPECT_EQ(shared.NextWait(kStart), std::nullopt) << "no schedule before a transfer joined";
    shared.Join(schedule, schedule.budget, kStart, 1);
    shared.Join(RetrySchedule{}, 0ms, kStart + 50s, 2);
    EXPECT_EQ(shared.NextWait(kStart), milliseconds(1s));       // the first transfer
    EXPECT_EQ(shared.NextWait(kStart + 1s), milliseconds(2s));  // the second: the next step, not the first
    EXPECT_EQ(shared.NextWait(kStart + 2s, 3s), milliseconds(3s));
    EXPECT_EQ(shared.NextWait(kStart + 119s), std::nullopt) << "one budget for both";
    shared.Restart(kStart + 119s);
    EXPECT_EQ(shared.NextWait(kStart + 120s), milliseconds(1s));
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
