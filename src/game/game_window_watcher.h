// Full-screen enforcement after the game starts: a watch on a thread of its own waits for the game's
// main window and stretches it, borderless, over the whole monitor it is on. The watch holds the
// game's process handle, so the process id it compares cannot go to another process meanwhile, and
// it ends by itself or when its owner stops it, never later than its owner.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "util/handles.h"
#include "util/stop_signal.h"

namespace quorvel {

// The wait between two searches where no window event of the game can be had (see WatchGameWindow).
inline constexpr DWORD kGameWindowPollMs = 100;
// Smaller windows are taken for splash screens.
inline constexpr int kMinGameWindowWidth = 200;
inline constexpr int kMinGameWindowHeight = 150;

// What the window enumeration looks for and what it found.
struct GameWindowSearch {
    // The game's process, held open by the caller; `processId` is its id.
    HANDLE process = nullptr;
    std::uint32_t processId = 0;
    HWND window = nullptr;
};

// EnumWindows callback; `parameter` is the address of a GameWindowSearch. Takes the first visible,
// unowned top-level window of the process of at least 200 x 150 and stops (FALSE); TRUE goes on. A
// window is taken only while the process still runs: the windows of one that has ended are gone,
// and its id may already be another's.
BOOL CALLBACK FindGameWindow(HWND window, LPARAM parameter);

// How a watch ended.
enum class GameWindowWatchEnd {
    Stretched,   // the window was found and adjusted
    NoMonitor,   // found and restored, but its monitor could not be read
    TimedOut,    // no window within the time limit
    GameEnded,   // the process ended before it showed one
    Stopped,     // `stop` was signalled
    WaitFailed,  // the system refused the wait
};

// The watch itself, on the calling thread: searches for the window of `process` now and again at
// every window event of that process (created, shown, moved), for at most `timeoutMs`, and adjusts
// the window it finds once; `stop` (may be null) ends it at once, and so does the end of the game.
// Windows raises all three events. Where no event can be had, and from the game's first window on
// where windows are created without a show event (Wine 8 raises creation and focus only), the
// search is also repeated every 100 ms. Never throws.
GameWindowWatchEnd WatchGameWindow(HANDLE process, int timeoutMs, HANDLE stop) noexcept;

// One watch on a thread of its own, owned by whoever launched the game.
class GameWindowWatcher {
public:
    // Takes over the game's process handle and starts the watch. Throws std::system_error when no
    // thread or event can be had; the handle is closed then.
    GameWindowWatcher(UniqueProcess game, int timeoutMs);
    // Stops the watch and waits for its thread.
    ~GameWindowWatcher();
    GameWindowWatcher(const GameWindowWatcher&) = delete;
    GameWindowWatcher& operator=(const GameWindowWatcher&) = delete;

    // Asks the watch to end without waiting for it; safe from any thread.
    void Stop() noexcept { stop_.Set(); }
    // The watch has ended (its thread is about to return or has).
    bool Finished() const noexcept { return finished_.load(); }

private:
    UniqueProcess game_;
    StopSignal stop_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace quorvel
