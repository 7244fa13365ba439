// Many launchers meet one server restart: every transfer in flight loses its connection at the same
// moment, the server refuses connections while it is down, and each transfer then waits and tries
// again by the launcher's own retry rules (RetryBackoff of net/retry_policy.h, seeded per launcher
// as a session seeds its transfers) until an attempt reaches the server after it is back or the
// transfer's budget runs out. Simulated time; nothing goes over a network.
// Usage: bench_retry_herd --launchers N [--transfers K] [--spread none|equal|full] [--down SECONDS]
//                         [--rtt MS] [--seed S]
// --transfers: transfers in flight per launcher when the server goes (1: the manifest, or one file
// at a time; 8: the update's default of parallel downloads). --rtt: a link's round trip; a refused
// attempt costs one, a connection reaches the server half a round trip after it was started, and
// each launcher hears of the restart somewhere within one.
// Prints key=value lines: the peak of new connections the server sees per second and per 100 ms
// once it is back, how long launchers idle after it is back (median, 90th percentile, longest),
// the attempts refused while it was down, and the transfers that gave up first.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "net/retry_policy.h"

namespace {

using namespace quorvel;
using namespace quorvel::bench;
using Ms = std::int64_t;

struct Setup {
    int launchers = 1000;
    int transfers = 1;
    RetrySpread spread = RetrySpread::Equal;
    Ms down = 20000;
    Ms rtt = 20;
    std::uint64_t seed = 1;
};

struct Outcome {
    std::vector<Ms> connections;  // when each transfer's first connection after the restart arrived
    std::vector<Ms> idle;         // per launcher: from the server's return to its first connection
    std::uint64_t refused = 0;
    std::uint64_t gaveUp = 0;
};

// The most of `times` (sorted) that fall within any `window`.
std::size_t PeakWithin(const std::vector<Ms>& times, Ms window) {
    std::size_t peak = 0;
    std::size_t first = 0;
    for (std::size_t last = 0; last < times.size(); ++last) {
        while (times[last] - times[first] >= window) ++first;
        peak = std::max(peak, last - first + 1);
    }
    return peak;
}

double Seconds(Ms ms) { return static_cast<double>(ms) / 1000.0; }

Ms Percentile(std::vector<Ms> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

Outcome Simulate(const Setup& setup) {
    RetrySchedule schedule = UpdateRetrySchedule();
    schedule.spread = setup.spread;
    const RetryClock::time_point origin = RetryClock::time_point() + std::chrono::hours(1000);
    const auto at = [&](Ms ms) { return origin + std::chrono::milliseconds(ms); };
    // Where each launcher's link puts it: not the retry rules' draw, which comes from their own seed.
    std::mt19937_64 links(setup.seed);
    std::uniform_int_distribution<Ms> heard(0, setup.rtt);

    Outcome outcome;
    for (int launcher = 0; launcher < setup.launchers; ++launcher) {
        // Each launcher's session draws its seed from its own system; the bench stands in for that.
        const std::uint64_t runSeed = TransferSeed(setup.seed, static_cast<std::uint64_t>(launcher));
        const Ms lost = heard(links);
        Ms firstBack = -1;
        for (int transfer = 0; transfer < setup.transfers; ++transfer) {
            RetryBackoff backoff(schedule, schedule.budget, at(lost),
                                 TransferSeed(runSeed, static_cast<std::uint64_t>(transfer)));
            Ms now = lost;
            for (;;) {
                const auto wait = backoff.NextWait(at(now));
                if (!wait) {
                    ++outcome.gaveUp;
                    break;
                }
                const Ms arrives = now + wait->count() + setup.rtt / 2;
                if (arrives >= setup.down) {
                    outcome.connections.push_back(arrives);
                    if (firstBack < 0 || arrives < firstBack) firstBack = arrives;
                    break;
                }
                ++outcome.refused;
                now += wait->count() + setup.rtt;
            }
        }
        if (firstBack >= 0) outcome.idle.push_back(firstBack - setup.down);
    }
    std::sort(outcome.connections.begin(), outcome.connections.end());
    return outcome;
}

RetrySpread ParseSpread(const std::wstring& name) {
    if (name == L"none") return RetrySpread::None;
    if (name == L"equal") return RetrySpread::Equal;
    if (name == L"full") return RetrySpread::Full;
    Fail("--spread takes none, equal or full");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const char* usage =
        "usage: bench_retry_herd --launchers N [--transfers K] [--spread none|equal|full] [--down SECONDS] [--rtt MS] "
        "[--seed S]";
    Setup setup;
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (i + 1 >= argc) Fail(usage);
        const std::wstring value = argv[++i];
        const long long number = std::wcstoll(value.c_str(), nullptr, 10);
        if (option == L"--launchers" && number >= 1 && number <= 1000000) {
            setup.launchers = static_cast<int>(number);
        } else if (option == L"--transfers" && number >= 1 && number <= 64) {
            setup.transfers = static_cast<int>(number);
        } else if (option == L"--spread") {
            setup.spread = ParseSpread(value);
        } else if (option == L"--down" && number >= 1 && number <= 3600) {
            setup.down = number * 1000;
        } else if (option == L"--rtt" && number >= 0 && number <= 10000) {
            setup.rtt = number;
        } else if (option == L"--seed") {
            setup.seed = static_cast<std::uint64_t>(std::wcstoull(value.c_str(), nullptr, 10));
        } else {
            Fail(usage);
        }
    }

    const double started = NowSeconds();
    const Outcome outcome = Simulate(setup);
    const double took = NowSeconds() - started;

    Report("launchers", static_cast<std::uint64_t>(setup.launchers));
    Report("transfers", static_cast<std::uint64_t>(setup.transfers));
    Report("connections", static_cast<std::uint64_t>(outcome.connections.size()));
    Report("peak_per_second", static_cast<std::uint64_t>(PeakWithin(outcome.connections, 1000)));
    Report("peak_per_100ms", static_cast<std::uint64_t>(PeakWithin(outcome.connections, 100)));
    Report("first_back_seconds", Seconds(outcome.connections.empty() ? 0 : outcome.connections.front() - setup.down));
    Report("last_back_seconds", Seconds(outcome.connections.empty() ? 0 : outcome.connections.back() - setup.down));
    Report("median_idle_seconds", Seconds(Percentile(outcome.idle, 0.5)));
    Report("p90_idle_seconds", Seconds(Percentile(outcome.idle, 0.9)));
    Report("max_idle_seconds", Seconds(Percentile(outcome.idle, 1.0)));
    Report("refused_attempts", outcome.refused);
    Report("gave_up", outcome.gaveUp);
    Report("simulation_seconds", took);
    return 0;
}
