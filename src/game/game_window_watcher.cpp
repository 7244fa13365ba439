#include "game/game_window_watcher.h"

#include <algorithm>
#include <utility>

namespace quorvel {

namespace {

constexpr LONG kFrameStyleBits = 0x00CF0000;  // WS_OVERLAPPEDWINDOW without WS_OVERLAPPED (0)
constexpr LONG kPopupStyleBits = static_cast<LONG>(WS_POPUP | WS_VISIBLE);
constexpr LONG kEdgeExStyleBits = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_STATICEDGE;

static_assert(kFrameStyleBits == static_cast<LONG>(WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX |
                                                   WS_MAXIMIZEBOX));
static_assert(kEdgeExStyleBits == 0x00020301);

bool Signalled(HANDLE handle) { return handle != nullptr && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

// Posted to the watching thread for each window event of the game; wParam is the event.
constexpr UINT kGameWindowEvent = WM_APP + 1;

// The event only wakes the watch and says which it was; the search that follows decides.
void CALLBACK OnGameWindowEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG, DWORD, DWORD) {
    if (window != nullptr && object == OBJID_WINDOW) PostThreadMessageW(GetCurrentThreadId(), kGameWindowEvent, event, 0);
}

// What the events have shown of the platform so far.
struct EventsSeen {
    bool any = false;
    bool show = false;
};

HWND SearchGameWindow(HANDLE process, std::uint32_t processId) {
    GameWindowSearch search;
    search.process = process;
    search.processId = processId;
    EnumWindows(&FindGameWindow, reinterpret_cast<LPARAM>(&search));
    return search.window;
}

// Runs what this thread has been sent, the hook's events among it, and notes those events.
void DispatchPending(EventsSeen& seen) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.hwnd == nullptr && message.message == kGameWindowEvent) {
            seen.any = true;
            if (message.wParam == EVENT_OBJECT_SHOW) seen.show = true;
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// The results of the style and position calls are not checked: there is nobody to tell.
GameWindowWatchEnd StretchOverMonitor(HWND window) {
    ShowWindow(window, SW_RESTORE);

    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
        return GameWindowWatchEnd::NoMonitor;
    }

    const LONG style = GetWindowLongW(window, GWL_STYLE);
    SetWindowLongW(window, GWL_STYLE, (style & ~kFrameStyleBits) | kPopupStyleBits);
    const LONG exStyle = GetWindowLongW(window, GWL_EXSTYLE);
    SetWindowLongW(window, GWL_EXSTYLE, exStyle & ~kEdgeExStyleBits);

    const RECT& area = monitor.rcMonitor;  // the whole monitor, taskbar included
    SetWindowPos(window, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOOWNERZORDER | SWP_SHOWWINDOW | SWP_FRAMECHANGED);
    SetForegroundWindow(window);
    return GameWindowWatchEnd::Stretched;
}

}  // namespace

BOOL CALLBACK FindGameWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<GameWindowSearch*>(parameter);
    if (search == nullptr) return TRUE;

    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId) return TRUE;
    // The same id on a process that has ended says nothing about this window: the search is over.
    if (search->process == nullptr || WaitForSingleObject(search->process, 0) != WAIT_TIMEOUT) return FALSE;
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

GameWindowWatchEnd WatchGameWindow(HANDLE process, int timeoutMs, HANDLE stop) noexcept {
    const DWORD limit = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0;
    const DWORD start = GetTickCount();
    const std::uint32_t processId = GetProcessId(process);
    // Set before the first search, so that no window can come between the two unseen. Out of
    // context, the events arrive as messages of this thread, which the wait below lets in.
    UniqueWinEventHook hook(SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_LOCATIONCHANGE, nullptr,
                                            &OnGameWindowEvent, processId, 0, WINEVENT_OUTOFCONTEXT));
    HANDLE waits[2] = {process, stop};
    const DWORD waitCount = stop != nullptr ? 2 : 1;
    EventsSeen seen;
    for (;;) {
        if (Signalled(stop)) return GameWindowWatchEnd::Stopped;
        if (const HWND window = SearchGameWindow(process, processId)) {
            // Our own changes to the window would only wake us again.
            hook.reset();
            return StretchOverMonitor(window);
        }
        // Unsigned difference: a wrap of the tick counter does no harm.
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= limit) return GameWindowWatchEnd::TimedOut;
        // A window is created before it can be shown, and every platform raises that event. Where
        // windows come and no show event with them, a window of the game may already be on its
        // way to being shown unannounced: the search is repeated on the clock from then on.
        const bool announced = hook && (!seen.any || seen.show);
        const DWORD wait = announced ? limit - elapsed : std::min(limit - elapsed, kGameWindowPollMs);
        const DWORD woke = MsgWaitForMultipleObjectsEx(waitCount, waits, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke == WAIT_OBJECT_0) return GameWindowWatchEnd::GameEnded;
        if (woke == WAIT_OBJECT_0 + 1 && waitCount == 2) return GameWindowWatchEnd::Stopped;
        if (woke == WAIT_FAILED) return GameWindowWatchEnd::WaitFailed;
        DispatchPending(seen);
    }
}

GameWindowWatcher::GameWindowWatcher(UniqueProcess game, int timeoutMs) : game_(std::move(game)) {
    thread_ = std::thread([this, timeoutMs] {
        WatchGameWindow(game_.get(), timeoutMs, stop_.handle());
        finished_.store(true);
    });
}

GameWindowWatcher::~GameWindowWatcher() {
    stop_.Set();
    if (thread_.joinable()) thread_.join();
}

}  // namespace quorvel
