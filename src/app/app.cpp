#include "app/app.h"

#include <commctrl.h>

#include <utility>

#include "app/appearance.h"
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

App::App(std::filesystem::path directory) : settings_(std::move(directory)) {}

// The start-up thread is joined by its owner, after these and before the settings it fills.
App::~App() { StopWorkers(); }

int App::Run(HINSTANCE instance, int showCommand) {
    SetCurrentDirectoryW(settings_.Directory().c_str());
    // The image an earlier self-update moved aside; while an old launcher still runs from it, it
    // stays for a later start.
    RemoveOldLauncherImage(RunningExecutablePath());
    BeginStartup();
    if (!CreateMainWindow(instance, showCommand)) return 1;
    const WPARAM exitCode = RunMessageLoop();
    StopWorkers();
    return static_cast<int>(exitCode);
}

void App::BeginStartup() { startup_.Begin(settings_, window_.NewsStatus()); }

void App::LoadSettings() { settings_.Load(); }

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
    if (!startup_.Begun()) startup_.StartCompositorHere(AppearanceFromConfig(settings_.Config(), settings_.Directory()));
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    const HWND window = CreateWindowExW(0, kWindowClassName, kWindowTitle, WS_POPUP | WS_CLIPCHILDREN,
                                        (screenWidth - kWindowWidth) / 2, (screenHeight - kWindowHeight) / 2,
                                        kWindowWidth, kWindowHeight, nullptr, nullptr, instance, this);
    window_.SetHandle(window);
    if (window == nullptr) {
        startup_.Finish();
        return false;
    }
    ShowWindow(window, showCommand);
    UpdateWindow(window);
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
    // Every one is asked first, so that they all end together.
    workers_.Cancel();
    for (const auto& watcher : gameWatchers_) watcher->Stop();
    workers_.Stop();
    gameWatchers_.clear();
}

LRESULT CALLBACK App::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    App* app = nullptr;
    if (message == WM_NCCREATE) {
        app = static_cast<App*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
        app->window_.SetHandle(window);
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
        case WM_SIZE: return window_.OnSize(lParam);
        case WM_PAINT: return OnPaint();
        case WM_ERASEBKGND: return 1;
        case WM_CLOSE: return OnClose();
        case WM_DESTROY: return OnDestroy();
        case WM_NCHITTEST: return window_.OnNcHitTest(wParam, lParam);
        case WM_MEASUREITEM: return window_.OnMeasureItem(wParam, lParam);
        case WM_DRAWITEM: return window_.OnDrawItem(wParam, lParam);
        case WM_CTLCOLOREDIT: return window_.OnCtlColorEdit(wParam);
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORSTATIC: return window_.OnCtlColorStatic(wParam);
        case WM_COMMAND: return OnCommand(wParam, lParam);
        case WM_MOUSEMOVE: return window_.OnMouseMove(lParam);
        case WM_MOUSELEAVE: return window_.OnMouseLeave();
        case WM_LBUTTONUP: return OnLButtonUp(lParam);
        case WM_NCDESTROY: return OnNcDestroy(wParam, lParam);
        case WM_APP_UPDATE_PROGRESS:
        case WM_APP_UPDATE_FINISHED:
        case WM_APP_NEWS_LOADED: return OnWorkerMessage(message, lParam);
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT App::Default(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window_.Handle(), message, wParam, lParam);
}

void App::OpenUrl(const std::wstring& url) {
    const std::optional<std::wstring> address = CanonicalWebAddress(url);
    if (!address) return;
    // The shell library is loaded at the first link opened: a start that opens none does not wait for it.
    using ExecuteFunction = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
    const auto execute = SystemFunction<ExecuteFunction>(L"shell32.dll", "ShellExecuteW");
    if (execute != nullptr) execute(window_.Handle(), L"open", address->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::wstring App::LinkFor(LauncherButton button) const {
    return LinkForButton(button, workers_.UseFallbackLinks(), settings_.Config());
}

bool App::ApplySettings() { return settings_.Apply(window_.Controls(), window_.Handle()); }

void App::SyncControlsFromConfig() { settings_.SyncControls(window_.Controls()); }

}  // namespace quorvel
