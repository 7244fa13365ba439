#include "app/app.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>

#include "app/appearance.h"
#include "app/host_migration.h"
#include "app/links.h"
#include "update/file_replacement.h"
#include "util/exception_boundary.h"
#include "util/paths.h"
#include "util/system_library.h"

namespace quorvel {
namespace {

constexpr wchar_t kWindowClassName[] = L"QuorvelLauncherWindow";
constexpr wchar_t kWindowTitle[] = L"Quorvel Season 6 - Launcher";
constexpr WORD kIconResource = 101;

// No control of the window is a common-controls class, and loading that library registers all of
// its classes (tens of milliseconds under some platforms), so it is loaded after the first frame.
void InitializeCommonControls() {
    using InitFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const auto init = SystemFunction<InitFunction>(L"comctl32.dll", "InitCommonControlsEx");
    if (init == nullptr) return;
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
    init(&controls);
}

}  // namespace

App::App() : App(ExecutableDirectory()) {}

App::App(std::filesystem::path directory) : directory_(std::move(directory)) {}

App::~App() {
    if (startupThread_.joinable()) startupThread_.join();
    StopWorkers();
}

int App::Run(HINSTANCE instance, int showCommand) {
    SetCurrentDirectoryW(directory_.c_str());
    // The image an earlier self-update moved aside; while an old launcher still runs from it, it
    // stays for a later start.
    RemoveOldLauncherImage(RunningExecutablePath());
    BeginStartup();
    if (!CreateMainWindow(instance, showCommand)) return 1;
    const WPARAM exitCode = RunMessageLoop();
    StopWorkers();
    return static_cast<int>(exitCode);
}

void App::BeginStartup() {
    if (startupBegun_) return;
    startupBegun_ = true;
    settingsLoadedResult_ = settingsLoaded_.get_future();
    // Read here: the window thread owns it.
    std::wstring newsStatusAtStart = newsStatus;
    try {
        startupThread_ = std::thread([this, newsStatusAtStart] { StartupWork(newsStatusAtStart); });
    } catch (...) {
        StartupWork(std::move(newsStatusAtStart));
    }
}

void App::StartupWork(std::wstring newsStatusAtStart) {
    // Until the promise is kept the window thread touches neither the settings nor the compositor;
    // after it, this thread uses neither but the compositor it made.
    ImageCompositor* ahead = nullptr;
    try {
        // The pictures need only the appearance: they are on their way while the rest is read.
        const LauncherConfig pictures = LoadAppearanceConfig((directory_ / L"LauncherOption.ini").wstring());
        StartCompositor(AppearanceFromConfig(pictures, directory_));
        LoadSettings();
        ahead = compositor.get();
        settingsLoaded_.set_value();
    } catch (...) {
        settingsLoaded_.set_exception(std::current_exception());
        return;
    }
    // A frame that cannot be composed ahead is composed at the first paint.
    if (ahead != nullptr) {
        Unthrowing([&] { PrepareFirstFrame(*ahead, PreparedFrame{kReadyStatus, std::move(newsStatusAtStart)}); });
    }
}

FrameState App::OpeningFrame(const PreparedFrame& prepared) {
    static const std::vector<NewsItem> noNews;
    return FrameState{prepared.status, 0, false, LauncherButton::None, kPlayRect, kVerifyRect, kSiteRect,
                      kRankingRect, kCloseRect, noNews, prepared.newsStatus};
}

void App::PrepareFirstFrame(ImageCompositor& ahead, PreparedFrame prepared) {
    ComposeFrame(ahead, OpeningFrame(prepared));
    ahead.FinishFrame();
    preparedFrame_ = std::move(prepared);
}

void App::WaitForSettings() {
    if (settingsLoadedResult_.valid()) settingsLoadedResult_.get();
}

void App::FinishStartup() {
    if (startupThread_.joinable()) startupThread_.join();
    WaitForSettings();
}

ImageCompositor* App::ReadyCompositor() {
    if (startupThread_.joinable()) {
        startupThread_.join();
        if (compositor) compositor->AttachWindow(hwnd);
    }
    return compositor.get();
}

void App::StartCompositor(const AppearanceSettings& appearance) {
    auto early = std::make_unique<ImageCompositor>();
    if (early->Initialize(nullptr)) {
        early->BeginAppearance(appearance, LauncherScenery());
        compositor = std::move(early);
    }
}

void App::LoadSettings() {
    iniPath = directory_ / L"LauncherOption.ini";
    config = LoadConfig(iniPath.wstring());
    if (MigrateFromOldHosts(config)) SaveConfig(iniPath.wstring(), config);
}

bool App::CreateMainWindow(HINSTANCE instance, int showCommand) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &App::WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kWindowClassName;
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

    // The pictures are decoded while the window is made; its creation takes this compositor over.
    // After BeginStartup that thread has it in hand.
    if (!startupBegun_) StartCompositor(AppearanceFromConfig(config, directory_));
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    hwnd = CreateWindowExW(0, kWindowClassName, kWindowTitle, WS_POPUP | WS_CLIPCHILDREN,
                           (screenWidth - kWindowWidth) / 2, (screenHeight - kWindowHeight) / 2, kWindowWidth,
                           kWindowHeight, nullptr, nullptr, instance, this);
    if (hwnd == nullptr) {
        FinishStartup();
        return false;
    }
    ShowWindow(hwnd, showCommand);
    UpdateWindow(hwnd);
    InitializeCommonControls();
    // The news cannot change the first frame, so their download waits until it is painted.
    StartNewsLoad();
    return true;
}

WPARAM App::RunMessageLoop() {
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return message.wParam;
}

void App::StopWorkers() {
    cancelUpdate.Set();
    cancelNews.Set();
    for (const auto& watcher : gameWatchers_) watcher->Stop();
    if (updateThread.joinable()) updateThread.join();
    if (newsThread.joinable()) newsThread.join();
    gameWatchers_.clear();
}

LRESULT CALLBACK App::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    App* app = nullptr;
    if (message == WM_NCCREATE) {
        app = static_cast<App*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
        app->hwnd = window;
        OpenToWorkers(window);
    } else {
        app = reinterpret_cast<App*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    if (app == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    // An exception unwinding into the system would end the process.
    return Guarded([&] { return app->HandleMessage(window, message, wParam, lParam); },
                   [&](std::uint32_t) -> LRESULT {
                       if (message == WM_CREATE) return -1;
                       return DefWindowProcW(window, message, wParam, lParam);
                   });
}

LRESULT App::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: return OnCreate();
        case WM_SIZE: return OnSize(lParam);
        case WM_PAINT: return OnPaint();
        case WM_ERASEBKGND: return 1;
        case WM_CLOSE: return OnClose();
        case WM_DESTROY: return OnDestroy();
        case WM_NCHITTEST: return OnNcHitTest(wParam, lParam);
        case WM_MEASUREITEM: return OnMeasureItem(wParam, lParam);
        case WM_DRAWITEM: return OnDrawItem(wParam, lParam);
        case WM_CTLCOLOREDIT: return OnCtlColorEdit(wParam);
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORSTATIC: return OnCtlColorStatic(wParam);
        case WM_COMMAND: return OnCommand(wParam, lParam);
        case WM_MOUSEMOVE: return OnMouseMove(lParam);
        case WM_MOUSELEAVE: return OnMouseLeave();
        case WM_LBUTTONUP: return OnLButtonUp(lParam);
        case WM_NCDESTROY: return OnNcDestroy(wParam, lParam);
        case WM_APP_UPDATE_PROGRESS:
        case WM_APP_UPDATE_FINISHED:
        case WM_APP_NEWS_LOADED: return OnWorkerMessage(message, lParam);
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT App::OnWorkerMessage(UINT message, LPARAM lParam) {
    NotePayloadTaken(lParam);
    switch (message) {
        case WM_APP_UPDATE_PROGRESS: return OnUpdateProgress(lParam);
        case WM_APP_UPDATE_FINISHED: return OnUpdateFinished(lParam);
        default: return OnNewsLoaded(lParam);
    }
}

LRESULT App::Default(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void App::SetStatus(std::wstring text, int percent) {
    statusText = std::move(text);
    progress = std::clamp(percent, 0, 100);
    if (hwnd != nullptr) InvalidateRect(hwnd, &kStatusArea, FALSE);
}

void App::EnableControls(bool enable) {
    for (HWND control : {resolutionCombo, windowedCheck, rememberLoginCheck, loginEdit}) {
        EnableWindow(control, enable ? TRUE : FALSE);
    }
}

LauncherButton App::HitTestButton(int x, int y) const {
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

void App::InvalidateButton(LauncherButton button) {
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

void App::OpenUrl(const std::wstring& url) {
    const std::optional<std::wstring> address = CanonicalWebAddress(url);
    if (!address) return;
    // The shell library is loaded at the first link opened: a start that opens none does not wait for it.
    using ExecuteFunction = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
    const auto execute = SystemFunction<ExecuteFunction>(L"shell32.dll", "ShellExecuteW");
    if (execute != nullptr) execute(hwnd, L"open", address->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::wstring App::LinkFor(LauncherButton button) const {
    return LinkForButton(button, useFallbackLinks.load(), config);
}

}  // namespace quorvel
