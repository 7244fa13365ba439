// Starting the update and the news from the window, and what the window does with the three
// messages their workers post back.
#include "app/app.h"

#include <algorithm>
#include <cstdint>

#include "update/progress_text.h"

namespace quorvel {

void App::StartUpdate(bool launchAfter, bool fullCheck) {
    if (!workers_.ClaimUpdate()) return;
    workers_.JoinUpdate();
    if (!ApplySettings()) {
        workers_.ReleaseUpdate();
        return;
    }
    window_.EnableControls(false);
    runEnded_ = false;
    window_.SetStatus(L"Verificando atualizacoes...", 0);
    if (!workers_.StartUpdateThread(window_.Handle(), settings_.Directory(), settings_.Config(), launchAfter,
                                    fullCheck)) {
        // No thread for the run: end it as a failed run, or the window would stay busy for good.
        DeliverUpdateOutcome(UnexpectedUpdateFailure());
    }
}

void App::StartNewsLoad() {
    workers_.JoinNews();
    window_.ShowNewsLoading();
    const std::wstring url = settings_.Config().newsUrl;
    const auto maxItems = static_cast<std::uint32_t>(std::clamp(settings_.Config().newsMaxItems, 1, 5));
    if (!workers_.StartNewsThread(window_.Handle(), url, maxItems)) window_.ShowNewsUnavailable();
}

LRESULT App::OnWorkerMessage(UINT message, LPARAM lParam) {
    NotePayloadTaken(lParam);
    switch (message) {
        case WM_APP_UPDATE_PROGRESS: return OnUpdateProgress(lParam);
        case WM_APP_UPDATE_FINISHED: return OnUpdateFinished(lParam);
        default: return OnNewsLoaded(lParam);
    }
}

LRESULT App::OnUpdateProgress(LPARAM lParam) {
    const std::unique_ptr<UpdateProgress> report = TakePayload<UpdateProgress>(lParam);
    if (!report || runEnded_) return 0;
    window_.SetStatus(StatusLineText(report->message, report->detail, report->path, StatusTextFits), report->percent);
    return 0;
}

LRESULT App::OnUpdateFinished(LPARAM lParam) {
    std::unique_ptr<UpdateOutcome> outcome = TakePayload<UpdateOutcome>(lParam);
    if (!outcome) {
        // The worker's notice of an end whose outcome could not be posted: the outcome waits with
        // the workers, or could not be made at all. A notice of a run already ended changes nothing.
        if (!workers_.Updating()) return 0;
        outcome = workers_.TakeUnpostedOutcome();
        if (!outcome) outcome = UnexpectedUpdateFailure(ERROR_NOT_ENOUGH_MEMORY);
    }
    DeliverUpdateOutcome(std::move(outcome));
    return 0;
}

void App::DeliverUpdateOutcome(std::unique_ptr<UpdateOutcome> outcome) {
    if (closeQuestionOpen_) {
        heldUpdate_ = std::move(outcome);
        return;
    }
    FinishUpdate(std::move(outcome));
}

void App::FinishUpdate(std::unique_ptr<UpdateOutcome> outcome) {
    runEnded_ = true;
    workers_.ReleaseUpdate();
    window_.EnableControls(true);
    workers_.JoinUpdate();
    if (outcome && outcome->ok()) {
        window_.SetStatus(outcome->launcherReplaced ? kLauncherReplacedMessage : kClientUpToDateMessage, 100);
        if (workers_.LaunchAfterUpdate()) LaunchGame();
    } else {
        window_.SetStatus(L"Falha na atualizacao.", window_.Progress());
        MessageBoxW(window_.Handle(), outcome ? outcome->message.c_str() : L"", L"Quorvel - Atualizacao",
                    MB_ICONERROR);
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
    workers_.JoinNews();
    if (!result || !result->ok) {
        window_.ShowNewsUnavailable();
        return;
    }
    window_.ShowNews(std::move(result->items));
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
