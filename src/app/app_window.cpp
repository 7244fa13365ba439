// The launcher window's own messages: creation, painting, the drag band, hover and clicks on the
// custom-drawn buttons, the child controls' notifications and colours, closing.
#include "app/app.h"

#include <windowsx.h>

#include "app/appearance.h"
#include "app/worker_messages.h"
#include "ui/child_controls.h"
#include "ui/window_painter.h"

namespace quorvel {

LRESULT App::OnCreate() {
    // The settings come from BeginStartup's thread, and so does the compositor, which the first
    // paint takes over (ReadyCompositor).
    WaitForSettings();
    if (compositor) {
        // Started by CreateMainWindow or BeginStartup, its pictures on their way; the first paint
        // waits for them.
        if (!startupThread_.joinable()) compositor->AttachWindow(hwnd);
    } else {
        compositor = std::make_unique<ImageCompositor>();
        if (!compositor->Initialize(hwnd)) {
            MessageBoxW(hwnd, L"Falha ao inicializar GDI+.", L"Quorvel", MB_ICONERROR);
            return -1;
        }
        compositor->BeginAppearance(AppearanceFromConfig(config, directory_), LauncherScenery());
    }
    CreateControls();
    SyncControlsFromConfig();
    SetStatus(kReadyStatus, 0);
    if (config.autoUpdate) PostMessageW(hwnd, WM_COMMAND, ID_AUTO_UPDATE, 0);
    return 0;
}

LRESULT App::OnSize(LPARAM lParam) {
    // While the start-up thread composes the first frame the compositor is its own; the frame has a
    // fixed size anyway.
    if (compositor && !startupThread_.joinable()) compositor->Resize(LOWORD(lParam), HIWORD(lParam));
    Layout();
    InvalidateRect(hwnd, nullptr, FALSE);
    return 0;
}

LRESULT App::OnPaint() {
    PAINTSTRUCT paint{};
    BeginPaint(hwnd, &paint);
    Paint();
    EndPaint(hwnd, &paint);
    return 0;
}

LRESULT App::OnClose() {
    // A second close request while the question is open waits for its answer.
    if (closeQuestionOpen_) return 0;
    if (updating.load()) {
        closeQuestionOpen_ = true;
        const int answer = MessageBoxW(hwnd, L"Uma atualizacao esta em andamento. Deseja cancelar e sair?",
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
    cancelUpdate.Set();
    cancelNews.Set();
    DestroyWindow(hwnd);
    return 0;
}

LRESULT App::OnDestroy() {
    cancelUpdate.Set();
    cancelNews.Set();
    for (const auto& watcher : gameWatchers_) watcher->Stop();
    controlFont.reset();
    controlBrush.reset();
    PostQuitMessage(0);
    return 0;
}

// The last message the window gets: the workers' results still queued for it are never handled.
LRESULT App::OnNcDestroy(WPARAM wParam, LPARAM lParam) {
    CloseToWorkers(hwnd);
    return Default(WM_NCDESTROY, wParam, lParam);
}

LRESULT App::OnNcHitTest(WPARAM wParam, LPARAM lParam) {
    const LRESULT area = Default(WM_NCHITTEST, wParam, lParam);
    if (area != HTCLIENT) return area;
    POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ScreenToClient(hwnd, &point);
    return ClientHitTest(closeRect, point.x, point.y);
}

LRESULT App::OnMeasureItem(WPARAM wParam, LPARAM lParam) {
    auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
    if (item == nullptr || item->CtlID != static_cast<UINT>(IDC_RESOLUTION)) {
        return Default(WM_MEASUREITEM, wParam, lParam);
    }
    item->itemHeight = kResolutionItemHeight;
    return TRUE;
}

LRESULT App::OnDrawItem(WPARAM wParam, LPARAM lParam) {
    if (!quorvel::OnDrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) {
        return Default(WM_DRAWITEM, wParam, lParam);
    }
    return TRUE;
}

LRESULT App::OnCtlColorEdit(WPARAM wParam) {
    ColourEditControl(reinterpret_cast<HDC>(wParam));
    return reinterpret_cast<LRESULT>(GetControlBrush());
}

LRESULT App::OnCtlColorStatic(WPARAM wParam) {
    ColourStaticControl(reinterpret_cast<HDC>(wParam));
    return reinterpret_cast<LRESULT>(GetControlBrush());
}

LRESULT App::OnCommand(WPARAM wParam, LPARAM lParam) {
    const WORD id = LOWORD(wParam);
    const WORD notification = HIWORD(wParam);
    if (id == ID_AUTO_UPDATE) {
        if (updating.load()) return Default(WM_COMMAND, wParam, lParam);
        StartUpdate(false);
        return 0;
    }
    if (id == IDC_WINDOWED && notification == BN_CLICKED && !updating.load()) {
        if (ApplySettings()) {
            const bool checked = SendMessageW(windowedCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
            SetStatus(checked ? L"Modo janela salvo no Registro." : L"Tela cheia salva no Registro.", progress);
        }
        return 0;
    }
    if (id == IDC_RESOLUTION && notification == CBN_SELCHANGE && !updating.load()) {
        if (ApplySettings()) SetStatus(L"Resolucao salva no Registro.", progress);
        return 0;
    }
    return Default(WM_COMMAND, wParam, lParam);
}

// The system watches for the pointer leaving only while a button is lit: that watch polls the
// pointer on some platforms, and off the buttons a move inside the window already tells us all.
void App::TrackMouseLeave(bool track) {
    if (track == trackingMouse) return;
    TRACKMOUSEEVENT request{};
    request.cbSize = sizeof(request);
    request.dwFlags = track ? TME_LEAVE : TME_LEAVE | TME_CANCEL;
    request.hwndTrack = hwnd;
    request.dwHoverTime = 0;
    // A failed request is made again at the next move; a failed cancel leaves a harmless leave.
    if (TrackMouseEvent(&request) || !track) trackingMouse = track;
}

LRESULT App::OnMouseMove(LPARAM lParam) {
    const LauncherButton hovered = HitTestButton(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    TrackMouseLeave(hovered != LauncherButton::None);
    if (hovered != hotButton) {
        const LauncherButton previous = hotButton;
        hotButton = hovered;
        InvalidateButton(previous);
        InvalidateButton(hovered);
    }
    return 0;
}

LRESULT App::OnMouseLeave() {
    const LauncherButton previous = hotButton;
    trackingMouse = false;
    hotButton = LauncherButton::None;
    InvalidateButton(previous);
    return 0;
}

LRESULT App::OnLButtonUp(LPARAM lParam) {
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    if (!updating.load()) {
        if (playRect.Contains(x, y)) {
            StartUpdate(true);
        } else if (verifyRect.Contains(x, y)) {
            StartUpdate(false);
        } else if (siteRect.Contains(x, y)) {
            OpenUrl(LinkFor(LauncherButton::Site));
        } else if (rankingRect.Contains(x, y)) {
            OpenUrl(LinkFor(LauncherButton::Ranking));
        }
    }
    if (closeRect.Contains(x, y)) SendMessageW(hwnd, WM_CLOSE, 0, 0);
    return 0;
}

void App::CreateControls() {
    const ChildControls controls = CreateChildControls(hwnd);
    resolutionCombo = controls.resolutionCombo;
    windowedCheck = controls.windowedCheck;
    rememberLoginCheck = controls.rememberLoginCheck;
    loginEdit = controls.loginEdit;
    controlFont.reset(CreateControlFont());
    ApplyControlFont(controls, controlFont.get());
    Layout();
}

HBRUSH App::GetControlBrush() {
    if (!controlBrush) controlBrush.reset(CreateSolidBrush(kControlBackground));
    return controlBrush.get();
}

void App::Layout() {
    const auto place = [](HWND control, const ControlPlacement& at) {
        MoveWindow(control, at.x, at.y, at.width, at.height, TRUE);
    };
    place(loginEdit, kLoginEditPlacement);
    place(resolutionCombo, kResolutionComboPlacement);
    place(windowedCheck, kWindowedCheckPlacement);
    place(rememberLoginCheck, kRememberLoginPlacement);
    playRect = kPlayRect;
    verifyRect = kVerifyRect;
    siteRect = kSiteRect;
    rankingRect = kRankingRect;
    closeRect = kCloseRect;
}

FrameState App::Frame() const {
    return FrameState{statusText, progress,    updating.load(), hotButton, playRect,  verifyRect,
                      siteRect,   rankingRect, closeRect,       news,      newsStatus};
}

void App::Paint() {
    ImageCompositor* frameCompositor = ReadyCompositor();
    if (frameCompositor == nullptr) return;
    if (preparedFrame_) {
        const PreparedFrame prepared = std::move(*preparedFrame_);
        preparedFrame_.reset();
        // Shown only while the window is still in the state it was composed for.
        if (SameFrame(Frame(), OpeningFrame(prepared))) {
            frameCompositor->PresentFinished();
            return;
        }
    }
    // Whatever a frame composed ahead and left behind is not part of this one.
    frameCompositor->DiscardTexts();
    PaintFrame(*frameCompositor, Frame());
}

}  // namespace quorvel
