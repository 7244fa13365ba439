// The ranges of a patch plan, asked of the update site through the run's session and written into
// the patch file as they come, two at a time where the run's transfer pool has a thread to spare.
#pragma once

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

// Rebuilds the download file of `job` from the local copies and range requests to `url`, with the
// file's own request `base` (signals, retries, stall rule, byte counter). A second range runs on a
// thread of `transfers` when one is free, the whole file's digest on one of `cpu`. True only when
// the result matched the manifest; otherwise the caller downloads the file whole over whatever was
// written, and `failure` and `code` say where the patch failed (for a Fetch, the first failed
// range's transfer code). `stopping` ends it early (the run is ending or cancelled).
bool PatchOverHttp(HttpSession& session, const std::wstring& url, const PatchJob& job, const TransferRequest& base,
                   ThreadPool& transfers, ThreadPool& cpu, const std::function<bool()>& stopping,
                   PatchFailure& failure, ErrorCode& code);

}  // namespace quorvel
