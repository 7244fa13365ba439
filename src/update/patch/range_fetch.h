// The ranges of a patch plan, asked of the update site through the run's session and written into
// the patch file as they come, two at a time where the run's transfer pool has a thread to spare.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "net/http_get.h"
#include "update/patch/patcher.h"
#include "util/thread_pool.h"
#include "util/error_code.h"

namespace quorvel {

// At most this many ranges of one file in flight: each costs a thread and a transfer's buffers
// (about 2.5 MB of working set together, which a third range took over the run's memory budget),
// and two already halve the round trips that asking them one by one costs; over a slow link the
// bandwidth, not the round trips, bounds a patch.
inline constexpr int kMaxRangesInFlight = 2;

// Ranges asked beside the files' own requests, for the whole run (one): the run's transfer pool
// has a thread per download plus these, and the session a connection per thread, so no request
// ever queues for a connection (on Windows a queued request could run into its time-out and drop
// a patch for nothing).
int SpareRangesOfRun(int parallel);

// A run patches no more once this many range attempts have failed, whatever the files: the site,
// or what stands between it and the player, does not serve ranges well, and each range it fails
// costs a retry or a dropped patch before the whole download comes anyway.
inline constexpr int kFailedRangesBeforeWhole = 3;

// One failed attempt at a range, as the run's log tells it.
struct RangeFailureNote {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    TransferFailure failure;
    // The range is asked again after this wait; otherwise it failed and the file comes whole.
    bool retried = false;
    std::chrono::milliseconds wait{};
    // With this failure the run gave up on ranges.
    bool runGaveUp = false;
};

// What the patches of one run share: the count of failed range attempts, and who hears of each.
class RunRanges {
public:
    // `onFailure` runs on the transfer's thread and must not throw.
    explicit RunRanges(std::function<void(const std::wstring& path, const RangeFailureNote&)> onFailure = {})
        : onFailure_(std::move(onFailure)) {}

    // The run has given up on ranges: every file still to start comes whole.
    bool GaveUp() const { return failed_.load() >= kFailedRangesBeforeWhole; }

    // Counts one failed attempt of `path`'s range and tells of it; true when the run has given up
    // on ranges, with this one or before (the range is then not asked again).
    bool Failed(const std::wstring& path, RangeFailureNote note);

private:
    std::atomic<int> failed_{0};
    std::function<void(const std::wstring&, const RangeFailureNote&)> onFailure_;
};

// Rebuilds the download file of `job` (the entry `path`) from the local copies and range requests
// to `url`, with the file's own request `base` (signals, retry notices, stall rule, byte counter).
// The passing failures of its ranges share one retry budget; a range that fails for good, or any
// failed attempt once `ranges` has given up, ends the patch at once. A second range runs on a
// thread of `transfers` when one is free, the whole file's digest on one of `cpu`. True only when
// the result matched the manifest; otherwise the caller downloads the file whole over whatever was
// written, and `failure` and `code` say where the patch failed (for a Fetch, the first failed
// range's transfer code). `stopping` ends it early (the run is ending or cancelled).
bool PatchOverHttp(HttpSession& session, const std::wstring& url, const std::wstring& path, const PatchJob& job,
                   const TransferRequest& base, ThreadPool& transfers, ThreadPool& cpu, RunRanges& ranges,
                   const std::function<bool()>& stopping, PatchFailure& failure, ErrorCode& code);

}  // namespace quorvel
