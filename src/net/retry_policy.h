// When a failed transfer is worth another attempt, how long to wait before it, and when a body
// arrives too slowly to be worth waiting for. Plain values in and out: the caller passes the time
// and the seed of the waits' spread, so tests run the rules with any clock and any draw they like.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel {

using RetryClock = std::chrono::steady_clock;

// How much of each scheduled wait is left to chance, so that the players who lost the same server
// at the same moment do not all come back at the same moment. Each wait is drawn on its own.
enum class RetrySpread {
    None,   // exactly the scheduled wait
    Equal,  // half the wait, plus a random share of the other half
    Full,   // a random share of the whole wait
};

// The waits between attempts (the last repeats) and how long a transfer may keep trying. An empty
// `waits` means a single attempt.
struct RetrySchedule {
    std::vector<std::chrono::milliseconds> waits;
    RetrySpread spread = RetrySpread::None;
    // Per transfer, counted from its first attempt and started again when an attempt moved it on.
    std::chrono::milliseconds budget{0};
    // The same for transfers that should give way to another host soon (a manifest and its signature).
    std::chrono::milliseconds shortBudget{0};
};

// Steps of 1, 2, 4, 8, 15 and then 30 s between attempts, each wait drawn from the second half of
// its step, for about two minutes per file and 15 s per manifest.
RetrySchedule UpdateRetrySchedule();

// The longest wait a server's `Retry-After` is taken for; a longer one is read as this, which is
// more than any budget, so the transfer gives up rather than come back sooner than asked.
inline constexpr std::chrono::seconds kLongestRetryAfter{86400};

// HTTP answers that say "not now" rather than "no": 408, 429, 500, 502, 503, 504.
bool IsPassingStatus(std::uint32_t httpStatus);

// Network errors that a later attempt may not meet while no request has gone out yet: no route,
// refused or reset connection, a time-out. Certificate and TLS errors are not among them.
bool IsPassingNetworkError(std::uint32_t code);

// The system's verdict on the server's certificate (untrusted, expired, another name, revoked...)
// or its ask for one of ours: never retried, however far the attempt got.
bool IsCertificateVerdict(std::uint32_t code);

// A redirect the system will not follow (to plain HTTP, another scheme, no valid address): its
// verdict on the answer, not a fault of the link.
bool IsRefusedRedirect(std::uint32_t code);

// Whether a failed network step may pass. Before its request went out, only the errors of
// IsPassingNetworkError do. Once the connection worked and the request went out (waiting for the
// headers, reading the body), every code does, since the platform stores whatever its lowest layer
// met (Wine keeps SEC_E_INCOMPLETE_MESSAGE for a time-out in the middle of a TLS record); only a
// certificate verdict, a refused redirect and the machine's own want of memory stay final.
bool IsPassingNetworkFailure(std::uint32_t code, bool requestSent);

// `Retry-After` given as delay-seconds ("120", "0000000120"), at most kLongestRetryAfter; nullopt
// for a date or anything else.
std::optional<std::chrono::seconds> ParseRetryAfterSeconds(std::wstring_view value);

// The seed of one transfer's spread: the session's seed of the run mixed with the transfer's number,
// so that two transfers never draw the same waits.
std::uint64_t TransferSeed(std::uint64_t runSeed, std::uint64_t transfer);

// The attempts of one transfer: which wait comes next, and whether the budget still allows it.
// The schedule's spread draws from `seed`: the same seed gives the same waits.
class RetryBackoff {
public:
    RetryBackoff(const RetrySchedule& schedule, std::chrono::milliseconds budget, RetryClock::time_point start,
                 std::uint64_t seed = 0);

    // The wait before the next attempt, or nullopt when there is none: no schedule, or the attempt
    // would start past the budget (then `unfit`, when given, gets the wait that did not fit). A
    // server's `retryAfter` replaces the scheduled wait, as it is.
    std::optional<std::chrono::milliseconds> NextWait(RetryClock::time_point now,
                                                      std::optional<std::chrono::milliseconds> retryAfter = {},
                                                      std::optional<std::chrono::milliseconds>* unfit = nullptr);

    // The transfer moved on: the budget and the schedule start again from `now`.
    void Restart(RetryClock::time_point now);

private:
    std::chrono::milliseconds Spread(std::chrono::milliseconds step);

    std::vector<std::chrono::milliseconds> waits_;
    RetrySpread spread_;
    std::chrono::milliseconds budget_;
    RetryClock::time_point start_;
    std::size_t next_ = 0;
    std::uint64_t draws_;
};

// One RetryBackoff for several transfers at once (the ranges of one file): their passing failures
// draw the waits of one schedule within one budget, so that asking the same failing site in pieces
// costs no more than asking it once. The first transfer to join sets the schedule, start and seed.
class SharedBackoff {
public:
    void Join(const RetrySchedule& schedule, std::chrono::milliseconds budget, RetryClock::time_point start,
              std::uint64_t seed);
    std::optional<std::chrono::milliseconds> NextWait(RetryClock::time_point now,
                                                      std::optional<std::chrono::milliseconds> retryAfter = {},
                                                      std::optional<std::chrono::milliseconds>* unfit = nullptr);
    void Restart(RetryClock::time_point now);

private:
    std::mutex mutex_;
    std::optional<RetryBackoff> backoff_;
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
