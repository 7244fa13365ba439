// The update and news workers: how their threads start and end, and what they run.
#include "app/app_workers.h"

#include <system_error>
#include <utility>

#include "app/worker_messages.h"
#include "news/news_feed.h"
#include "settings/server_addresses.h"
#include "util/exception_boundary.h"

namespace quorvel {
namespace {

// Shown when the update run itself failed in an unexpected way (out of memory and the like).
constexpr wchar_t kUnexpectedUpdateError[] = L"Erro inesperado durante a atualizacao.";

}  // namespace

std::unique_ptr<UpdateOutcome> UnexpectedUpdateFailure(std::uint32_t code) {
    auto outcome = std::make_unique<UpdateOutcome>();
    outcome->failure = UpdateFailure::Unexpected;
    outcome->code = WindowsCode(code);
    outcome->message = kUnexpectedUpdateError;
    return outcome;
}

AppWorkers::~AppWorkers() { Stop(); }

bool AppWorkers::StartUpdateThread(HWND window, const std::filesystem::path& directory, const LauncherConfig& config,
                                   bool launchAfter, bool fullCheck) {
    cancelUpdate.Reset();
    launchAfterUpdate = launchAfter;
    try {
        updateThread = std::thread([this, window, directory, configCopy = config, fullCheck] {
            RunUpdateWorker(window, directory, configCopy, fullCheck);
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void AppWorkers::RunUpdateWorker(HWND window, const std::filesystem::path& directory,
                                 const LauncherConfig& configCopy, bool fullCheck) {
    // Nothing may leave a thread's entry function: any failure becomes the ordinary failure message,
    // so the window always learns that the run has ended.
    Unthrowing([&] {
        std::unique_ptr<UpdateOutcome> outcome = Guarded(
            [&] {
                const auto report = [window](const UpdateProgress& progress) { NotifyUpdateProgress(window, progress); };
                UpdateRequest request = UpdateRequestOf(configCopy);
                request.log = supportLog;
                request.fullCheck = fullCheck;
                return std::make_unique<UpdateOutcome>(
                    UpdateClient(directory, request, updateSources, report, cancelUpdate, updateTransfers));
            },
            [](std::uint32_t code) { return UnexpectedUpdateFailure(code); });
        if (outcome && PostUpdateFinished(window, outcome)) return;
        // The queue refused the post (or the window is closing), or not even the outcome could be
        // made: the outcome, if any, waits here, and the window hears of the end all the same, or
        // it would stay busy for good.
        {
            const std::lock_guard lock(unpostedMutex);
            unpostedOutcome = std::move(outcome);
        }
        NotifyUpdateEnded(window);
    });
}

std::unique_ptr<UpdateOutcome> AppWorkers::TakeUnpostedOutcome() {
    const std::lock_guard lock(unpostedMutex);
    return std::move(unpostedOutcome);
}

void AppWorkers::JoinUpdate() {
    if (updateThread.joinable()) updateThread.join();
}

bool AppWorkers::StartNewsThread(HWND window, const std::wstring& url, std::uint32_t maxItems) {
    cancelNews.Reset();
    try {
        newsThread = std::thread([this, window, url, maxItems] { RunNewsWorker(window, url, maxItems); });
    } catch (const std::system_error&) {
        // No download: the news is as unavailable as after a failed load.
        useFallbackLinks.store(true);
        return false;
    }
    return true;
}

void AppWorkers::RunNewsWorker(HWND window, const std::wstring& url, std::uint32_t maxItems) {
    // Without memory for the result the panel keeps its loading text.
    Unthrowing([&] {
        auto result = std::make_unique<NewsResult>();
        Guarded(
            [&] {
                result->ok = LoadNews(url, maxItems, result->items, &cancelNews, result->error);
                useFallbackLinks.store(!result->ok);
                if (!result->ok && !cancelNews.IsSet() && url == kPrimaryNewsUrl) {
                    result->items.clear();
                    result->ok = LoadNews(kFallbackNewsUrl, maxItems, result->items, &cancelNews, result->error);
                }
            },
            [&](std::uint32_t) {
                result->ok = false;
                result->items.clear();
                useFallbackLinks.store(true);
            });
        NotifyNewsLoaded(window, std::move(result));
    });
}

void AppWorkers::JoinNews() {
    if (newsThread.joinable()) newsThread.join();
}

void AppWorkers::Cancel() {
    cancelUpdate.Set();
    cancelNews.Set();
}

void AppWorkers::Stop() {
    Cancel();
    JoinUpdate();
    JoinNews();
}

}  // namespace quorvel
