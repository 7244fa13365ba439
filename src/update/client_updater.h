// The client update run. `UpdateClient` brings the game client directory up to date from the update
// site: manifest (with the fallback site when the built-in primary fails, manifest/manifest_fetch.h),
// check of every listed file by size and SHA-256 on a few threads (check/check_phase.h), patch plans
// for changed files with a chunk index (patch_preparation.h), download of what differs into
// "<file>.quorvel.tmp" with several files in flight, verification, and one replacing rename per file
// (download_phase.h). All of its requests, in flight together, go through one HttpSession
// (net/http_get.h), each tried again after a failure that may pass (net/retry_policy.h) while the
// status line says so.
//
// The run never throws and touches no window: progress leaves through the callback, called
// synchronously on the calling thread, and the end is one `UpdateOutcome`.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "net/http_get.h"
#include "settings/launcher_config.h"
#include "update/chunk_check.h"
#include "update/manifest/update_sources.h"
#include "update/piece_download.h"
#include "update/run_progress.h"
#include "update/session_options.h"
#include "update/update_messages.h"
#include "update/update_outcome.h"
#include "util/stop_signal.h"
#include "util/support_log.h"

namespace quorvel {

// What a run takes of the launcher's settings.
struct UpdateRequest {
    std::wstring baseUrl;       // the update site, ending with '/'
    std::wstring manifest;      // the manifest's name on it
    int parallelDownloads = 1;  // files in flight at once, 1 to kMaximumParallelDownloads
    SupportLog* log = nullptr;  // where the run's events go; none: not logged
    // The player's full verification: every listed file is hashed, whatever was recorded of it.
    bool fullCheck = false;
    // A whole download above this size goes as ranged pieces of this size (lowered by tests).
    std::uint64_t downloadPieceBytes = kDownloadPieceBytes;
    // While download slots stand idle, what remains of a big file is split into pieces of at least
    // this size over them (lowered by tests).
    std::uint64_t downloadSplitBytes = kLeastSplitBytes;
    // A listed file of at least this size with a chunk index is checked by its chunk digests on the
    // run's threads (lowered by tests).
    std::uint64_t chunkCheckMinBytes = kChunkCheckMinBytes;
    // No byte for this long while the downloads wait for the server: the status line says so.
    std::chrono::milliseconds serverQuietNotice = kServerQuietNotice;
};

UpdateRequest UpdateRequestOf(const LauncherConfig& config);

// Runs with the hosts and keys of `sources`. `cancel` is looked at before each file of the check
// phase, ends every transfer at once (also while it waits on the network) and is looked at again
// before each rename; the run never sets it. Files the manifest does not list are never touched; a
// listed file is only ever replaced whole. The first failed download stops the others in flight;
// each file is then in its old or its new version, and no download file is left behind but the
// bytes of a file of 1 MiB or more, kept for the next run to resume (kept_download.h).
// `transfers` changes the time-outs and retries of the update's own session options.
UpdateOutcome UpdateClient(const std::filesystem::path& clientDirectory, const UpdateRequest& request,
                           const UpdateSources& sources, const UpdateProgressCallback& progress,
                           const StopSignal& cancel, const HttpSessionOptions& transfers = UpdateSessionOptions());

}  // namespace quorvel
