#include "net/retry_policy.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>

namespace quorvel {

using namespace std::chrono_literals;

namespace {

// SplitMix64's finaliser: every bit of the input moves about half the bits of the output.
std::uint64_t Mix(std::uint64_t value) {
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

}  // namespace

RetrySchedule UpdateRetrySchedule() {
    RetrySchedule schedule;
    schedule.waits = {1s, 2s, 4s, 8s, 15s, 30s};
    // Equal rather than full: a player whose link drops alone still backs off, at least half the step.
    schedule.spread = RetrySpread::Equal;
    schedule.budget = 120s;
    schedule.shortBudget = 15s;
    return schedule;
}

bool IsPassingStatus(std::uint32_t httpStatus) {
    switch (httpStatus) {
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        default:
            return false;
    }
}

bool IsPassingNetworkError(std::uint32_t code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case ERROR_WINHTTP_RESEND_REQUEST:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        // A proxy set up for the system that did not answer this time.
        case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
        case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
        case ERROR_WINHTTP_AUTODETECTION_FAILED:
        case ERROR_HANDLE_EOF:  // the body ended before its length
        case 10050:             // WSAENETDOWN
        case 10051:             // WSAENETUNREACH
        case 10053:             // WSAECONNABORTED
        case 10054:             // WSAECONNRESET
        case 10060:             // WSAETIMEDOUT
        case 10061:             // WSAECONNREFUSED
        case 10065:             // WSAEHOSTUNREACH
        // SEC_E_INTERNAL_ERROR: the TLS layer gave up on a handshake; seen under load when servers
        // close every connection, and the next attempt goes through.
        case 0x80090304u:
            return true;
        default:
            return false;
    }
}

bool IsCertificateVerdict(std::uint32_t code) {
    switch (code) {
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
            return true;
        default:
            return false;
    }
}

bool IsRefusedRedirect(std::uint32_t code) {
    return code == ERROR_WINHTTP_REDIRECT_FAILED || code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME ||
           code == ERROR_WINHTTP_INVALID_URL;
}

bool IsPassingNetworkFailure(std::uint32_t code, bool requestSent) {
    if (IsCertificateVerdict(code) || IsRefusedRedirect(code)) return false;
    if (code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY) return false;
    return requestSent || IsPassingNetworkError(code);
}

std::optional<std::chrono::seconds> ParseRetryAfterSeconds(std::wstring_view value) {
    while (!value.empty() && (value.front() == L' ' || value.front() == L'\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == L' ' || value.back() == L'\t')) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    std::int64_t seconds = 0;
    for (const wchar_t c : value) {
        if (c < L'0' || c > L'9') return std::nullopt;
        // Past the longest wait the digits left can only make it longer: stop counting, keep checking.
        if (seconds <= kLongestRetryAfter.count()) seconds = seconds * 10 + (c - L'0');
    }
    return std::chrono::seconds(std::min<std::int64_t>(seconds, kLongestRetryAfter.count()));
}

std::uint64_t TransferSeed(std::uint64_t runSeed, std::uint64_t transfer) { return Mix(runSeed ^ Mix(transfer + 1)); }

RetryBackoff::RetryBackoff(const RetrySchedule& schedule, std::chrono::milliseconds budget,
                           RetryClock::time_point start, std::uint64_t seed)
    : waits_(schedule.waits), spread_(schedule.spread), budget_(budget), start_(start), draws_(seed) {}

std::chrono::milliseconds RetryBackoff::Spread(std::chrono::milliseconds step) {
    if (spread_ == RetrySpread::None || step.count() <= 0) return step;
    // SplitMix64: a counter through the finaliser, one step of the counter per draw.
    draws_ += 0x9E3779B97F4A7C15ull;
    const std::uint64_t draw = Mix(draws_);
    const auto whole = static_cast<std::uint64_t>(step.count());
    const std::uint64_t fixed = spread_ == RetrySpread::Equal ? whole - whole / 2 : 0;
    const std::uint64_t range = whole - fixed;  // the random share lies in [0, range]
    return std::chrono::milliseconds(static_cast<std::int64_t>(fixed + draw % (range + 1)));
}

std::optional<std::chrono::milliseconds> RetryBackoff::NextWait(RetryClock::time_point now,
                                                                std::optional<std::chrono::milliseconds> retryAfter,
                                                                std::optional<std::chrono::milliseconds>* unfit) {
    if (waits_.empty()) return std::nullopt;
    const std::chrono::milliseconds step = waits_[std::min(next_, waits_.size() - 1)];
    const std::chrono::milliseconds wait = retryAfter ? *retryAfter : Spread(step);
    if (now + wait > start_ + budget_) {
        if (unfit != nullptr) *unfit = wait;
        return std::nullopt;
    }
    ++next_;
    return wait;
}

void RetryBackoff::Restart(RetryClock::time_point now) {
    start_ = now;
    next_ = 0;
}

void SharedBackoff::Join(const RetrySchedule& schedule, std::chrono::milliseconds budget, RetryClock::time_point start,
                         std::uint64_t seed) {
    const std::lock_guard lock(mutex_);
    if (!backoff_) backoff_.emplace(schedule, budget, start, seed);
}

std::optional<std::chrono::milliseconds> SharedBackoff::NextWait(RetryClock::time_point now,
                                                                 std::optional<std::chrono::milliseconds> retryAfter,
                                                                 std::optional<std::chrono::milliseconds>* unfit) {
    const std::lock_guard lock(mutex_);
    return backoff_ ? backoff_->NextWait(now, retryAfter, unfit) : std::nullopt;
}

void SharedBackoff::Restart(RetryClock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (backoff_) backoff_->Restart(now);
}

LowSpeedRule::LowSpeedRule(const LowSpeedLimits& limits, RetryClock::time_point start) : limits_(limits) {
    samples_.push_back(Sample{start, 0});
}

void LowSpeedRule::Received(RetryClock::time_point now, std::uint64_t total) {
    if (total <= total_) return;
    if (!firstByte_) firstByte_ = now;
    total_ = total;
    samples_.push_back(Sample{now, total});
    // A sample at least `bytes` below the newest can no longer end a window early: every window
    // that holds it also holds the `bytes` after it.
    while (samples_.size() > 1 && samples_.front().total + limits_.bytes <= total_) samples_.pop_front();
}

RetryClock::time_point LowSpeedRule::WindowDeadline() const { return samples_.front().when + limits_.window; }

RetryClock::time_point LowSpeedRule::FloorDeadline() const {
    if (!firstByte_ || limits_.floorBytesPerSecond == 0) return RetryClock::time_point::max();
    // The average stays at the floor until total / floor seconds have passed since the first byte.
    const auto atFloor = std::chrono::milliseconds(total_ * 1000 / limits_.floorBytesPerSecond);
    return *firstByte_ + std::max<std::chrono::milliseconds>(limits_.window, atFloor);
}

RetryClock::time_point LowSpeedRule::Deadline() const { return std::min(WindowDeadline(), FloorDeadline()); }

}  // namespace quorvel
