// The update and news workers: their threads, the flags they share with the window thread, and what
// they run. Everything here is called on the window thread except RunUpdateWorker and
// RunNewsWorker, the bodies of the two threads: they see only the window handle, the atomic flags,
// the update sources and transfer settings (fixed before a run starts) and their own copies, and
// hand every result back through the messages of worker_messages.h. At most one worker of each
// kind runs; each is joined by the next start, by the window's handling of its result, or by Stop.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "settings/launcher_config.h"
#include "update/client_updater.h"
#include "update/session_options.h"
#include "update/manifest/update_sources.h"
#include "util/stop_signal.h"
#include "util/support_log.h"

namespace quorvel {

namespace test {
class AppProbe;
}

// The outcome of a run that failed in an unexpected way (out of memory, no thread to run on), with
// the Windows error code where one is known.
std::unique_ptr<UpdateOutcome> UnexpectedUpdateFailure(std::uint32_t code = 0);

class AppWorkers {
public:
    AppWorkers() = default;
    // Stops and joins whatever still runs.
    ~AppWorkers();
    AppWorkers(const AppWorkers&) = delete;
    AppWorkers& operator=(const AppWorkers&) = delete;

    // Where updates come from and how their transfers behave; set before a run starts.
    void SetUpdateSources(UpdateSources sources) { updateSources = std::move(sources); }
    void SetUpdateTransfers(const HttpSessionOptions& transfers) { updateTransfers = transfers; }
    void SetSupportLog(SupportLog* log) { supportLog = log; }

    // The update task. `updating` is also the busy state of the whole window.
    bool Updating() const { return updating.load(); }
    // Marks a run as in progress; false when one already is.
    bool ClaimUpdate() { return !updating.exchange(true); }
    void ReleaseUpdate() { updating.store(false); }
    bool LaunchAfterUpdate() const { return launchAfterUpdate; }
    // Starts the worker for a claimed run over `directory` with a copy of `config`; false when no
    // thread could be had.
    bool StartUpdateThread(HWND window, const std::filesystem::path& directory, const LauncherConfig& config,
                           bool launchAfter, bool fullCheck = false);
    void JoinUpdate();
    // The outcome of a run whose final message could not be posted (null when there is none), for
    // the window once the worker's notice of its end comes.
    std::unique_ptr<UpdateOutcome> TakeUnpostedOutcome();

    // The news task; the Site and Ranking buttons use the fallback host until the configured news
    // address has answered.
    bool UseFallbackLinks() const { return useFallbackLinks.load(); }
    // Starts the worker; false when no thread could be had (the links then use the fallback host).
    bool StartNewsThread(HWND window, const std::wstring& url, std::uint32_t maxItems);
    void JoinNews();

    // Asks both workers to stop, without waiting.
    void Cancel();
    // Asks both to stop and joins them.
    void Stop();

private:
    friend class test::AppProbe;

    void RunUpdateWorker(HWND window, const std::filesystem::path& directory, const LauncherConfig& configCopy,
                         bool fullCheck);
    void RunNewsWorker(HWND window, const std::wstring& url, std::uint32_t maxItems);

    // Where updates come from; the exe sets the keys it was built with (main.cpp).
    UpdateSources updateSources = BuiltInUpdateSources({});
    // The update run's transfer settings (time-outs, retries).
    HttpSessionOptions updateTransfers = UpdateSessionOptions();
    SupportLog* supportLog = nullptr;
    std::thread updateThread;
    StopSignal cancelUpdate;
    std::atomic<bool> updating{false};
    bool launchAfterUpdate = false;
    std::mutex unpostedMutex;
    std::unique_ptr<UpdateOutcome> unpostedOutcome;
    std::thread newsThread;
    std::atomic<bool> useFallbackLinks{true};
    StopSignal cancelNews;
};

}  // namespace quorvel
