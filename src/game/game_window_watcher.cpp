#include "game/game_window_watcher.h"

#include <thread>

#include "util/exception_boundary.h"

namespace quorvel {

namespace {

constexpr LONG kFrameStyleBits = 0x00CF0000;  // WS_OVERLAPPEDWINDOW without WS_OVERLAPPED (0)
constexpr LONG kPopupStyleBits = static_cast<LONG>(WS_POPUP | WS_VISIBLE);
constexpr LONG kEdgeExStyleBits = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_STATICEDGE;

static_assert(kFrameStyleBits == static_cast<LONG>(WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX |
                                                   WS_MAXIMIZEBOX));
static_assert(kEdgeExStyleBits == 0x00020301);

HWND WaitForGameWindow(std::uint32_t processId, int timeoutMs) {
    const DWORD limit = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0;
    const DWORD start = GetTickCount();
    for (;;) {
        GameWindowSearch search;
        search.processId = processId;
        EnumWindows(&FindGameWindow, reinterpret_cast<LPARAM>(&search));
        if (search.window != nullptr) return search.window;
        // Unsigned difference: a wrap of the tick counter does no harm.
        if (GetTickCount() - start >= limit) return nullptr;
        Sleep(kGameWindowPollMs);
    }
}

// The results of the style and position calls are not checked: there is nobody to tell.
void StretchOverMonitor(HWND window) {
    ShowWindow(window, SW_RESTORE);

    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) return;

    const LONG style = GetWindowLongW(window, GWL_STYLE);
    SetWindowLongW(window, GWL_STYLE, (style & ~kFrameStyleBits) | kPopupStyleBits);
    const LONG exStyle = GetWindowLongW(window, GWL_EXSTYLE);
    SetWindowLongW(window, GWL_EXSTYLE, exStyle & ~kEdgeExStyleBits);

    const RECT& area = monitor.rcMonitor;  // the whole monitor, taskbar included
    SetWindowPos(window, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOOWNERZORDER | SWP_SHOWWINDOW | SWP_FRAMECHANGED);
    SetForegroundWindow(window);
}

}  // namespace

BOOL CALLBACK FindGameWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<GameWindowSearch*>(parameter);
    if (search == nullptr) return TRUE;

    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId) return TRUE;
    if (!IsWindowVisible(window)) return TRUE;
    if (GetWindow(window, GW_OWNER) != nullptr) return TRUE;  // dialogs and owned splash screens

    RECT rect{};
    if (GetWindowRect(window, &rect) && rect.right - rect.left >= kMinGameWindowWidth &&
        rect.bottom - rect.top >= kMinGameWindowHeight) {
        search->window = window;
        return FALSE;
    }
    return TRUE;
}

void WatchGameWindow(std::uint32_t processId, int timeoutMs) noexcept {
    const HWND window = WaitForGameWindow(processId, timeoutMs);
    if (window != nullptr) StretchOverMonitor(window);
}

bool StartGameWindowWatcher(std::uint32_t processId, int timeoutMs) noexcept {
    return Guarded(
        [&] {
            std::thread(&WatchGameWindow, processId, timeoutMs).detach();
            return true;
        },
        [](std::uint32_t) { return false; });
}

}  // namespace quorvel
