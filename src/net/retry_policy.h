// When a failed transfer is worth another attempt, how long to wait before it, and when a body
// arrives too slowly to be worth waiting for. Plain values in and out: the caller passes the time,
// so tests run the rules with any clock they like.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel {

using RetryClock = std::chrono::steady_clock;

// The waits between attempts (the last repeats) and how long a transfer may keep trying. An empty
// `waits` means a single attempt.
struct RetrySchedule {
    std::vector<std::chrono::milliseconds> waits;
    // Per transfer, counted from its first attempt and started again when an attempt moved it on.
    std::chrono::milliseconds budget{0};
    // The same for transfers that should give way to another host soon (a manifest and its signature).
    std::chrono::milliseconds shortBudget{0};
};

// 1, 2, 4, 8, 15 and then 30 s between attempts, for about two minutes per file and 15 s per manifest.
RetrySchedule UpdateRetrySchedule();

// HTTP answers that say "not now" rather than "no": 408, 429, 500, 502, 503, 504.
bool IsPassingStatus(std::uint32_t httpStatus);

// Network errors that a later attempt may not meet: no route, refused or reset connection, a
// time-out, a body that ended early. Certificate and TLS errors are not among them.
bool IsPassingNetworkError(std::uint32_t code);

// WinHTTP's certificate and secure channel errors: never retried.
bool IsSecureChannelError(std::uint32_t code);

// `Retry-After` given in seconds ("120"); nullopt for a date or anything else.
std::optional<std::chrono::seconds> ParseRetryAfterSeconds(std::wstring_view value);

// The attempts of one transfer: which wait comes next, and whether the budget still allows it.
class RetryBackoff {
public:
    RetryBackoff(const RetrySchedule& schedule, std::chrono::milliseconds budget, RetryClock::time_point start);

    // The wait before the next attempt, or nullopt when there is none: no schedule, or the attempt
    // would start past the budget. A server's `retryAfter` replaces the scheduled wait.
    std::optional<std::chrono::milliseconds> NextWait(RetryClock::time_point now,
                                                      std::optional<std::chrono::milliseconds> retryAfter = {});

    // The transfer moved on: the budget and the schedule start again from `now`.
    void Restart(RetryClock::time_point now);

private:
    std::vector<std::chrono::milliseconds> waits_;
    std::chrono::milliseconds budget_;
    RetryClock::time_point start_;
    std::size_t next_ = 0;
};

// The low-speed rule over one body: fewer than `bytes` within any `window` fails it, and so does
// an average below `floorBytesPerSecond` since its first byte once `window` has passed since then.
struct LowSpeedLimits {
    std::uint64_t bytes = 1024;
    std::chrono::milliseconds window{60000};
    std::uint64_t floorBytesPerSecond = 1024;
};

class LowSpeedRule {
public:
    LowSpeedRule(const LowSpeedLimits& limits, RetryClock::time_point start);

    // `total` bytes of this body have arrived by `now` (never less than before).
    void Received(RetryClock::time_point now, std::uint64_t total);

    // The time at which the body fails if no further byte comes.
    RetryClock::time_point Deadline() const;
    bool Holds(RetryClock::time_point now) const { return now < Deadline(); }

private:
    struct Sample {
        RetryClock::time_point when;
        std::uint64_t total;
    };
    RetryClock::time_point WindowDeadline() const;
    RetryClock::time_point FloorDeadline() const;

    LowSpeedLimits limits_;
    // From the first whose total is more than `bytes` below the newest: the window ends
    // `window` after the front.
    std::deque<Sample> samples_;
    std::optional<RetryClock::time_point> firstByte_;
    std::uint64_t total_ = 0;
};

}  // namespace quorvel
