// The launcher window's own state and picture: its handle, the four child controls with their font
// and brush, the compositor, what the status line, the progress bar and the news panel show, the
// hovered button and the button rectangles; and the messages that need nothing else (size, paint,
// hit test, the controls' colours and items, hover). Window thread only.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "news/news_feed.h"
#include "ui/child_controls.h"
#include "ui/image_compositor.h"
#include "ui/window_layout.h"
#include "ui/window_painter.h"
#include "util/handles.h"

namespace quorvel {

namespace test {
class AppProbe;
}

// The status line of a window that has just opened.
inline constexpr wchar_t kReadyStatus[] = L"Pronto. Clique em JOGAR AGORA.";
// The news panel until the news arrive.
inline constexpr wchar_t kNewsLoadingStatus[] = L"Carregando noticias...";

// The texts of a first frame composed before the window was shown.
struct OpeningTexts {
    std::wstring status;
    std::wstring newsStatus;
};

// The state a window opens in, with those texts.
FrameState OpeningFrame(const OpeningTexts& texts);

// A compositor made before the window, and the texts of the frame it has composed ahead, if any.
struct EarlyCompositor {
    std::unique_ptr<ImageCompositor> compositor;
    std::optional<OpeningTexts> composedFor;
};

class MainWindow {
public:
    HWND Handle() const { return hwnd; }
    // Set while the window is being created, before its first message reaches anything else.
    void SetHandle(HWND window) { hwnd = window; }
    ChildControls Controls() const { return {resolutionCombo, windowedCheck, rememberLoginCheck, loginEdit}; }

    bool HasCompositor() const { return compositor != nullptr; }
    // Takes over a compositor made before the window (none: nothing changes); its frame composed
    // ahead is shown at the next paint if the window still looks as it was composed for.
    void AdoptCompositor(EarlyCompositor early);
    // Starts GDI+ and the pictures for this window; false when GDI+ cannot start.
    bool StartCompositor(const AppearanceSettings& appearance);

    // The status line and the progress bar; `percent` is clamped to 0..100.
    void SetStatus(std::wstring text, int percent);
    int Progress() const { return progress; }
    void EnableControls(bool enable);

    // The news panel: loading (not repainted: the window is about to be), the items, or unavailable.
    void ShowNewsLoading();
    void ShowNews(std::vector<NewsItem> items);
    void ShowNewsUnavailable();
    const std::wstring& NewsStatus() const { return newsStatus; }

    LauncherButton HitTestButton(int x, int y) const;
    void InvalidateButton(LauncherButton button);

    // Creates the child controls and their font, then places everything.
    void CreateControls();
    HBRUSH GetControlBrush();
    void Layout();
    // What the next frame shows; `updating` changes the Play button's caption.
    FrameState Frame(bool updating) const;
    void Paint(bool updating);
    // At WM_DESTROY: the controls' font and brush go with the window.
    void ReleaseGdiObjects();

    LRESULT OnSize(LPARAM lParam);
    LRESULT OnPaint(bool updating);
    LRESULT OnNcHitTest(WPARAM wParam, LPARAM lParam);
    LRESULT OnMeasureItem(WPARAM wParam, LPARAM lParam);
    LRESULT OnDrawItem(WPARAM wParam, LPARAM lParam);
    LRESULT OnCtlColorEdit(WPARAM wParam);
    LRESULT OnCtlColorStatic(WPARAM wParam);
    LRESULT OnMouseMove(LPARAM lParam);
    LRESULT OnMouseLeave();

private:
    friend class test::AppProbe;

    // Asks for WM_MOUSELEAVE, or withdraws the request; `trackingMouse` follows.
    void TrackMouseLeave(bool track);
    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);

    HWND hwnd = nullptr;
    HWND resolutionCombo = nullptr;
    HWND windowedCheck = nullptr;
    HWND rememberLoginCheck = nullptr;
    HWND loginEdit = nullptr;
    UniqueFont controlFont;
    UniqueBrush controlBrush;
    std::unique_ptr<ImageCompositor> compositor;
    std::optional<OpeningTexts> openingFrame;
    std::vector<NewsItem> news;
    std::wstring newsStatus = kNewsLoadingStatus;
    std::wstring statusText = L"Inicializando...";
    int progress = 0;
    LauncherButton hotButton = LauncherButton::None;
    bool trackingMouse = false;
    FloatRect playRect;
    FloatRect verifyRect;
    FloatRect siteRect;
    FloatRect rankingRect;
    FloatRect closeRect;
};

}  // namespace quorvel
