// The update and news workers: how they start, what they run, and what the window does with the
// three messages they post back.
#include "app/app.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "app/worker_messages.h"
#include "settings/server_addresses.h"
#include "update/client_updater.h"
#include "update/progress_text.h"
#include "util/exception_boundary.h"

namespace quorvel {
namespace {

// Shown when the update run itself failed in an unexpected way (out of memory and the like).
constexpr wchar_t kUnexpectedUpdateError[] = L"Erro inesperado durante a atualizacao.";

std::unique_ptr<UpdateOutcome> UnexpectedFailure() {
    auto outcome = std::make_unique<UpdateOutcome>();
    outcome->failure = UpdateFailure::Unexpected;
    outcome->message = kUnexpectedUpdateError;
    return outcome;
}

}  // namespace

void App::StartUpdate(bool launchAfter) {
    if (updating.exchange(true)) return;
    if (updateThread.joinable()) updateThread.join();
    if (!ApplySettings()) {
        updating.store(false);
        return;
    }
    cancelUpdate.Reset();
    launchAfterUpdate = launchAfter;
    EnableControls(false);
    SetStatus(L"Verificando atualizacoes...", 0);
    try {
        updateThread = std::thread([this, window = hwnd, directory = directory_, configCopy = config] {
            RunUpdateWorker(window, directory, configCopy);
        });
    } catch (const std::system_error&) {
        // No thread for the run: end it as a failed run, or the window would stay busy for good.
        OnUpdateFinished(reinterpret_cast<LPARAM>(UnexpectedFailure().release()));
    }
}

void App::RunUpdateWorker(HWND window, const std::filesystem::path& directory, const LauncherConfig& configCopy) {
    // Nothing may leave a thread's entry function: any failure becomes the ordinary failure message,
    // so the window always learns that the run has ended.
    Unthrowing([&] {
        std::unique_ptr<UpdateOutcome> outcome = Guarded(
            [&] {
                const auto report = [window](const UpdateProgress& progress) { NotifyUpdateProgress(window, progress); };
                return std::make_unique<UpdateOutcome>(
                    UpdateClient(directory, UpdateRequestOf(configCopy), updateSources, report, cancelUpdate, updateTransfers));
            },
            [](std::uint32_t) { return UnexpectedFailure(); });
        // If not even the message can be made, the window stays busy until it is closed.
        if (outcome) NotifyUpdateFinished(window, std::move(outcome));
    });
}

void App::StartNewsLoad() {
    if (newsThread.joinable()) newsThread.join();
    cancelNews.Reset();
    news.clear();
    newsStatus = L"Carregando noticias...";
    const std::wstring url = config.newsUrl;
    const auto maxItems = static_cast<std::uint32_t>(std::clamp(config.newsMaxItems, 1, 5));
    try {
        newsThread = std::thread([this, window = hwnd, url, maxItems] { RunNewsWorker(window, url, maxItems); });
    } catch (const std::system_error&) {
        // No thread for the download: the news is as unavailable as after a failed load.
        useFallbackLinks.store(true);
        ShowNewsUnavailable();
    }
}

void App::RunNewsWorker(HWND window, const std::wstring& url, std::uint32_t maxItems) {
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

LRESULT App::OnUpdateProgress(LPARAM lParam) {
    const std::unique_ptr<UpdateProgress> report = TakePayload<UpdateProgress>(lParam);
    if (!report) return 0;
    SetStatus(StatusLineText(report->message, report->detail, report->path, StatusTextFits), report->percent);
    return 0;
}

LRESULT App::OnUpdateFinished(LPARAM lParam) {
    std::unique_ptr<UpdateOutcome> outcome = TakePayload<UpdateOutcome>(lParam);
    if (closeQuestionOpen_) {
        heldUpdate_ = std::move(outcome);
        return 0;
    }
    FinishUpdate(std::move(outcome));
    return 0;
}

void App::FinishUpdate(std::unique_ptr<UpdateOutcome> outcome) {
    updating.store(false);
    EnableControls(true);
    if (updateThread.joinable()) updateThread.join();
    if (outcome && outcome->ok()) {
        SetStatus(outcome->launcherReplaced ? kLauncherReplacedMessage : kClientUpToDateMessage, 100);
        if (launchAfterUpdate) LaunchGame();
    } else {
        SetStatus(L"Falha na atualizacao.", progress);
        MessageBoxW(hwnd, outcome ? outcome->message.c_str() : L"", L"Quorvel - Atualizacao", MB_ICONERROR);
    }
}

LRESULT App::OnNewsLoaded(LPARAM lParam) {
    std::unique_ptr<NewsResult> result = TakePayload<NewsResult>(lParam);
    if (closeQuestionOpen_) {
        heldNews_ = std::move(result);
        return 0;
    }
    ShowNews(std::move(result));
    return 0;
}

void App::ShowNews(std::unique_ptr<NewsResult> result) {
    if (newsThread.joinable()) newsThread.join();
    if (!result || !result->ok) {
        ShowNewsUnavailable();
        return;
    }
    news = std::move(result->items);
    newsStatus = news.empty() ? L"Nenhuma noticia publicada." : L"";
    InvalidateRect(hwnd, &kNewsPanelArea, FALSE);
}

void App::ShowNewsUnavailable() {
    news.clear();
    newsStatus = L"Noticias temporariamente indisponiveis.";
    InvalidateRect(hwnd, &kNewsPanelArea, FALSE);
}

void App::DeliverHeldResults() {
    // News first: it opens no box, while the update's outcome may start the game or show one.
    if (heldNews_) {
        std::unique_ptr<NewsResult> result = std::move(*heldNews_);
        heldNews_.reset();
        ShowNews(std::move(result));
    }
    if (heldUpdate_) {
        std::unique_ptr<UpdateOutcome> held = std::move(*heldUpdate_);
        heldUpdate_.reset();
        FinishUpdate(std::move(held));
    }
}

}  // namespace quorvel
