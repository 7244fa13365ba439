// The ranges of a patch plan, asked of the update site through the run's session and written into
// the patch file as they come, two at a time where the run has a connection to spare.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "net/http_get.h"
#include "update/patch/patcher.h"
#include "util/error_code.h"

namespace quorvel {

// At most this many ranges of one file in flight: each costs two threads and a transfer's buffers
// (about 2.5 MB of working set together, which a third range took over the run's memory budget),
// and two already halve the round trips that asking them one by one costs; over a slow link the
// bandwidth, not the round trips, bounds a patch.
inline constexpr int kMaxRangesInFlight = 2;

// Ranges asked beside a file's own request, shared by the whole run (one): the session allows one
// connection per download plus these, so no request ever queues for a connection (on Windows a
// queued request could run into its time-out and drop a patch for nothing).
int SpareRangesOfRun(int parallel);

// The run's spare connections for second ranges, taken and given back by the patches in flight.
class SpareRanges {
public:
    explicit SpareRanges(int count) : free_(count) {}
    bool TryTake();
    void Give(int count) { free_ += count; }

private:
    std::atomic<int> free_;
};

// Rebuilds the download file of `job` from the local copies and range requests to `url`, with the
// file's own request `base` (signals, retries, stall rule, byte counter). True only when the result
// matched the manifest; otherwise the caller downloads the file whole over whatever was written,
// and `failure` and `code` say where the patch failed (for a Fetch, the first failed range's
// transfer code). `stopping` ends it early (the run is ending or cancelled).
bool PatchOverHttp(HttpSession& session, const std::wstring& url, const PatchJob& job, const TransferRequest& base,
                   SpareRanges& spare, const std::function<bool()>& stopping, PatchFailure& failure,
                   ErrorCode& code);

}  // namespace quorvel
