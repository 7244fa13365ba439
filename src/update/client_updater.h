// The client update engine. `Run` brings the game client directory up to date from the update site:
// manifest (with the fallback site when the built-in primary fails), check of every listed file by
// size and SHA-256 on a few threads, download of what differs into "<file>.quorvel.tmp" with several
// files in flight, verification, and one replacing rename per file. The two transfers are the plain
// HTTP(S) GETs it is built on; a run makes all of its requests, in flight together, through one
// session.
//
// Every operation returns false with one Portuguese message in `error` and never throws; on success
// `error` is left as it was. Nothing here touches a window: progress leaves through the callback,
// which is called synchronously on the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "settings/launcher_config.h"
#include "net/http_get.h"
#include "update/manifest.h"
#include "util/stop_signal.h"

namespace quorvel {

struct UpdateProgress {
    std::int32_t percent = 0;  // 0 to 100; by bytes during downloads, never going back
    std::wstring message;
    // Speed and time left while downloading ("12,3 MB/s, faltam 2 min"), empty while unknown.
    // StatusLineText (update/progress_text.h) joins it to the message for the status area.
    std::wstring detail;
    // Set in the final report of a run that replaced the launcher's own exe.
    bool launcherReplaced = false;
};

// The final report of such a run, short enough for the status line; the new launcher opens at the
// next start.
inline constexpr const wchar_t* kLauncherReplacedMessage = L"Launcher atualizado: nova versao ao reabrir.";

using UpdateProgressCallback = std::function<void(const UpdateProgress&)>;

// Largest manifest body a run accepts; far above any real client.
inline constexpr std::uint64_t kMaxManifestBytes = 64ull << 20;

class ClientUpdater {
public:
    // Uses `config.baseUrl`, `config.manifest` and `config.parallelDownloads` only. `cancel` is read
    // before each file of the check phase, all through every transfer (also while it waits on the
    // network) and before each rename; the run never writes it. Files the manifest does not list
    // are never touched; a listed file is only ever replaced whole. The first failed download stops
    // the others in flight; each file is then in its old or its new version, and no download file
    // is left behind.
    static bool Run(const std::filesystem::path& clientDirectory, const LauncherConfig& config,
                    const UpdateProgressCallback& progress, const StopSignal& cancel, std::wstring& error);
    // The same with other transfer settings (time-outs, retries) than the update's own.
    static bool Run(const std::filesystem::path& clientDirectory, const LauncherConfig& config,
                    const UpdateProgressCallback& progress, const StopSignal& cancel, std::wstring& error,
                    const HttpSessionOptions& transfers);
};

}  // namespace quorvel
