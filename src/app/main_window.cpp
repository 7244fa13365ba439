#include "app/main_window.h"

#include <windowsx.h>

#include <algorithm>
#include <utility>

namespace quorvel {

FrameState OpeningFrame(const OpeningTexts& texts) {
    static const std::vector<NewsItem> noNews;
    return FrameState{texts.status, 0, false, LauncherButton::None, kPlayRect, kVerifyRect, kSiteRect,
                      kRankingRect, kCloseRect, noNews, texts.newsStatus};
}

void MainWindow::AdoptCompositor(EarlyCompositor early) {
    if (!early.compositor) return;
    compositor = std::move(early.compositor);
    openingFrame = std::move(early.composedFor);
    if (compositor) compositor->AttachWindow(hwnd);
}

bool MainWindow::StartCompositor(const AppearanceSettings& appearance) {
    compositor = std::make_unique<ImageCompositor>();
    if (!compositor->Initialize(hwnd)) return false;
    compositor->BeginAppearance(appearance, LauncherScenery());
    return true;
}

void MainWindow::SetStatus(std::wstring text, int percent) {
    statusText = std::move(text);
    progress = std::clamp(percent, 0, 100);
    if (hwnd != nullptr) InvalidateRect(hwnd, &kStatusArea, FALSE);
}

void MainWindow::EnableControls(bool enable) {
    for (HWND control : {resolutionCombo, windowedCheck, rememberLoginCheck, loginEdit}) {
        EnableWindow(control, enable ? TRUE : FALSE);
    }
}

void MainWindow::ShowNewsLoading() {
    news.clear();
    newsStatus = kNewsLoadingStatus;
}

void MainWindow::ShowNews(std::vector<NewsItem> items) {
    news = std::move(items);
    newsStatus = news.empty() ? L"Nenhuma noticia publicada." : L"";
    InvalidateRect(hwnd, &kNewsPanelArea, FALSE);
}

void MainWindow::ShowNewsUnavailable() {
    news.clear();
    newsStatus = L"Noticias temporariamente indisponiveis.";
    InvalidateRect(hwnd, &kNewsPanelArea, FALSE);
}

LauncherButton MainWindow::HitTestButton(int x, int y) const {
    const std::pair<const FloatRect&, LauncherButton> buttons[] = {
        {playRect, LauncherButton::Play},
        {verifyRect, LauncherButton::VerifyFiles},
        {siteRect, LauncherButton::Site},
        {rankingRect, LauncherButton::Ranking},
        {closeRect, LauncherButton::Close},
    };
    for (const auto& [rect, button] : buttons) {
        if (rect.Contains(x, y)) return button;
    }
    return LauncherButton::None;
}

void MainWindow::InvalidateButton(LauncherButton button) {
    const FloatRect* rect = nullptr;
    switch (button) {
        case LauncherButton::Play: rect = &playRect; break;
        case LauncherButton::VerifyFiles: rect = &verifyRect; break;
        case LauncherButton::Site: rect = &siteRect; break;
        case LauncherButton::Ranking: rect = &rankingRect; break;
        case LauncherButton::Close: rect = &closeRect; break;
        default: return;
    }
    if (hwnd == nullptr) return;
    const RECT area = ButtonInvalidRect(*rect);
    InvalidateRect(hwnd, &area, FALSE);
}

void MainWindow::CreateControls() {
    const ChildControls controls = CreateChildControls(hwnd);
    resolutionCombo = controls.resolutionCombo;
    windowedCheck = controls.windowedCheck;
    rememberLoginCheck = controls.rememberLoginCheck;
    loginEdit = controls.loginEdit;
    controlFont.reset(CreateControlFont());
    ApplyControlFont(controls, controlFont.get());
    Layout();
}

HBRUSH MainWindow::GetControlBrush() {
    if (!controlBrush) controlBrush.reset(CreateSolidBrush(kControlBackground));
    return controlBrush.get();
}

void MainWindow::Layout() {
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

FrameState MainWindow::Frame(bool updating) const {
    return FrameState{statusText, progress,    updating,  hotButton, playRect,  verifyRect,
                      siteRect,   rankingRect, closeRect, news,      newsStatus};
}

void MainWindow::Paint(bool updating) {
    if (!compositor) return;
    if (openingFrame) {
        const OpeningTexts opening = std::move(*openingFrame);
        openingFrame.reset();
        // Shown only while the window is still in the state it was composed for.
        if (SameFrame(Frame(updating), OpeningFrame(opening))) {
            compositor->PresentFinished();
            return;
        }
    }
    // Whatever a frame composed ahead and left behind is not part of this one.
    compositor->DiscardTexts();
    PaintFrame(*compositor, Frame(updating));
}

void MainWindow::ReleaseGdiObjects() {
    controlFont.reset();
    controlBrush.reset();
}

LRESULT MainWindow::Default(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT MainWindow::OnSize(LPARAM lParam) {
    // A compositor still composing the first frame ahead is not here yet; the frame has a fixed size anyway.
    if (compositor) compositor->Resize(LOWORD(lParam), HIWORD(lParam));
    Layout();
    InvalidateRect(hwnd, nullptr, FALSE);
    return 0;
}

LRESULT MainWindow::OnPaint(bool updating) {
    PAINTSTRUCT paint{};
    BeginPaint(hwnd, &paint);
    Paint(updating);
    EndPaint(hwnd, &paint);
    return 0;
}

LRESULT MainWindow::OnNcHitTest(WPARAM wParam, LPARAM lParam) {
    const LRESULT area = Default(WM_NCHITTEST, wParam, lParam);
    if (area != HTCLIENT) return area;
    POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ScreenToClient(hwnd, &point);
    return ClientHitTest(closeRect, point.x, point.y);
}

LRESULT MainWindow::OnMeasureItem(WPARAM wParam, LPARAM lParam) {
    auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
    if (item == nullptr || item->CtlID != static_cast<UINT>(IDC_RESOLUTION)) {
        return Default(WM_MEASUREITEM, wParam, lParam);
    }
    item->itemHeight = kResolutionItemHeight;
    return TRUE;
}

LRESULT MainWindow::OnDrawItem(WPARAM wParam, LPARAM lParam) {
    if (!quorvel::OnDrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) {
        return Default(WM_DRAWITEM, wParam, lParam);
    }
    return TRUE;
}

LRESULT MainWindow::OnCtlColorEdit(WPARAM wParam) {
    ColourEditControl(reinterpret_cast<HDC>(wParam));
    return reinterpret_cast<LRESULT>(GetControlBrush());
}

LRESULT MainWindow::OnCtlColorStatic(WPARAM wParam) {
    ColourStaticControl(reinterpret_cast<HDC>(wParam));
    return reinterpret_cast<LRESULT>(GetControlBrush());
}

// The system watches for the pointer leaving only while a button is lit: that watch polls the
// pointer on some platforms, and off the buttons a move inside the window already tells us all.
void MainWindow::TrackMouseLeave(bool track) {
    if (track == trackingMouse) return;
    TRACKMOUSEEVENT request{};
    request.cbSize = sizeof(request);
    request.dwFlags = track ? TME_LEAVE : TME_LEAVE | TME_CANCEL;
    request.hwndTrack = hwnd;
    request.dwHoverTime = 0;
    // A failed request is made again at the next move; a failed cancel leaves a harmless leave.
    if (TrackMouseEvent(&request) || !track) trackingMouse = track;
}

LRESULT MainWindow::OnMouseMove(LPARAM lParam) {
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

LRESULT MainWindow::OnMouseLeave() {
    const LauncherButton previous = hotButton;
    trackingMouse = false;
    hotButton = LauncherButton::None;
    InvalidateButton(previous);
    return 0;
}

}  // namespace quorvel
