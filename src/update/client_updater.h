// The client update run. `UpdateClient` brings the game client directory up to date from the update
// site: manifest (with the fallback site when the built-in primary fails), check of every listed
// file by size and SHA-256 on a few threads (check_phase.h), download of what differs into
// "<file>.quorvel.tmp" with several files in flight on a job pool (job_pool.h), verification, and
// one replacing rename per file (file_replacement.h). A file the built-in primary cannot deliver is
// asked of the fallback under the same manifest line. All of its requests, in flight together,
// go through one HttpSession (net/http_get.h), each tried again after a failure that may pass
// (net/retry_policy.h) while the status line says so.
//
// The run never throws and touches no window: progress leaves through the callback, called
// synchronously on the calling thread, and the end is one `UpdateOutcome`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "net/http_get.h"
#include "settings/launcher_config.h"
#include "update/downloads.h"
#include "update/manifest/manifest.h"
#include "update/update_messages.h"
#include "update/manifest/update_sources.h"
#include "util/stop_signal.h"

namespace quorvel {

struct UpdateProgress {
    std::int32_t percent = 0;  // 0 to 100; by bytes during downloads, never going back
    std::wstring message;
    // Speed and time left while downloading ("12,3 MB/s, faltam 2 min"), empty while unknown.
    // StatusLineText (update/progress_text.h) joins it to the message for the status area.
    std::wstring detail;
};

using UpdateProgressCallback = std::function<void(const UpdateProgress&)>;

// How a run ended.
struct UpdateOutcome {
    UpdateFailure failure = UpdateFailure::None;
    std::wstring subject;  // see UpdateFailure
    std::uint32_t code = 0;
    std::wstring message;  // the player's text of the failure; empty on success
    // The run replaced the launcher's own exe (also when a later file then failed); the new
    // launcher opens at the next start.
    bool launcherReplaced = false;

    bool ok() const { return failure == UpdateFailure::None; }
};

// The final texts of a successful run, short enough for the status line.
inline constexpr const wchar_t* kClientUpToDateMessage = L"Cliente atualizado. Pronto para jogar.";
inline constexpr const wchar_t* kLauncherReplacedMessage = L"Launcher atualizado: nova versao ao reabrir.";

// Uses `config.baseUrl`, `config.manifest` and `config.parallelDownloads` only, with the hosts
// and keys of `sources`. `cancel` is looked at before each file of the check phase, ends every
// transfer at once (also while it waits on the network) and is looked at again before each
// rename; the run never sets it. Files the manifest does not list are never touched; a listed
// file is only ever replaced whole. The first failed download stops the others in flight; each
// file is then in its old or its new version, and no download file is left behind. `transfers`
// changes the time-outs and retries of the update's own session options.
UpdateOutcome UpdateClient(const std::filesystem::path& clientDirectory, const LauncherConfig& config,
                           const UpdateSources& sources, const UpdateProgressCallback& progress,
                           const StopSignal& cancel, const HttpSessionOptions& transfers = UpdateSessionOptions());

}  // namespace quorvel
