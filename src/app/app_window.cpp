// The window's messages that reach beyond the window itself: creation, the first paint, closing,
// the commands of the child controls and clicks on the custom-drawn buttons.
#include "app/app.h"

#include <windowsx.h>

#include "app/appearance.h"

namespace quorvel {

LRESULT App::OnCreate() {
    // The settings come from the start-up work, and so may the compositor.
    startup_.WaitForSettings();
    if (startup_.HasCompositor()) {
        // Its pictures are on their way; while it still composes the first frame ahead, the first
        // paint takes it over.
        if (!startup_.Composing()) window_.AdoptCompositor(startup_.TakeCompositor());
    } else if (!window_.StartCompositor(AppearanceFromConfig(settings_.Config(), settings_.Directory()))) {
        MessageBoxW(window_.Handle(), L"Falha ao inicializar GDI+.", L"Quorvel", MB_ICONERROR);
        return -1;
    }
    window_.CreateControls();
    SyncControlsFromConfig();
    window_.SetStatus(kReadyStatus, 0);
    if (settings_.Config().autoUpdate) PostMessageW(window_.Handle(), WM_COMMAND, ID_AUTO_UPDATE, 0);
    return 0;
}

LRESULT App::OnPaint() {
    // The first paint ends the start-up work, taking over the compositor it made, if any.
    if (startup_.Composing() || startup_.HasCompositor()) window_.AdoptCompositor(startup_.TakeCompositor());
    return window_.OnPaint(workers_.Updating());
}

LRESULT App::OnClose() {
    // A second close request while the question is open waits for its answer.
    if (closeQuestionOpen_) return 0;
    if (workers_.Updating()) {
        closeQuestionOpen_ = true;
        const int answer = MessageBoxW(window_.Handle(), L"Uma atualizacao esta em andamento. Deseja cancelar e sair?",
                                       L"Quorvel", MB_YESNO | MB_ICONQUESTION);
        closeQuestionOpen_ = false;
        if (answer != IDYES) {
            DeliverHeldResults();
            return 0;
        }
        // Quitting: a run that finished meanwhile neither starts the game nor shows its box.
        heldUpdate_.reset();
        heldNews_.reset();
    }
    workers_.Cancel();
    DestroyWindow(window_.Handle());
    return 0;
}

LRESULT App::OnDestroy() {
    // The launcher is ending: nothing it started waits for it, not even a game's watch.
    workers_.Cancel();
    for (const auto& watcher : gameWatchers_) watcher->Stop();
    window_.ReleaseGdiObjects();
    PostQuitMessage(0);
    return 0;
}

// The last message the window gets: the workers' results still queued for it are never handled.
LRESULT App::OnNcDestroy(WPARAM wParam, LPARAM lParam) {
    CloseToWorkers(window_.Handle());
    return Default(WM_NCDESTROY, wParam, lParam);
}

LRESULT App::OnCommand(WPARAM wParam, LPARAM lParam) {
    const WORD id = LOWORD(wParam);
    const WORD notification = HIWORD(wParam);
    if (id == ID_AUTO_UPDATE) {
        if (workers_.Updating()) return Default(WM_COMMAND, wParam, lParam);
        StartUpdate(false);
        return 0;
    }
    if (id == IDC_WINDOWED && notification == BN_CLICKED && !workers_.Updating()) {
        if (ApplySettings()) {
            const bool checked = SendMessageW(window_.Controls().windowedCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
            window_.SetStatus(checked ? L"Modo janela salvo no Registro." : L"Tela cheia salva no Registro.",
                              window_.Progress());
        }
        return 0;
    }
    if (id == IDC_RESOLUTION && notification == CBN_SELCHANGE && !workers_.Updating()) {
        if (ApplySettings()) window_.SetStatus(L"Resolucao salva no Registro.", window_.Progress());
        return 0;
    }
    return Default(WM_COMMAND, wParam, lParam);
}

LRESULT App::OnLButtonUp(LPARAM lParam) {
    const LauncherButton released = window_.HitTestButton(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    if (!workers_.Updating()) {
        switch (released) {
            case LauncherButton::Play: StartUpdate(true); break;
            case LauncherButton::VerifyFiles: StartUpdate(false, true); break;
            case LauncherButton::Site:
            case LauncherButton::Ranking: OpenUrl(LinkFor(released)); break;
            default: break;
        }
    }
    // Closing is asked for also while updating.
    if (released == LauncherButton::Close) SendMessageW(window_.Handle(), WM_CLOSE, 0, 0);
    return 0;
}

}  // namespace quorvel
