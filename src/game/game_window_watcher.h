// Full-screen enforcement after the game starts: a detached worker waits for the game's main window
// and stretches it, borderless, over the whole monitor it is on. It holds nothing of the launcher.
#pragma once

#include <windows.h>

#include <cstdint>

namespace quorvel {

inline constexpr DWORD kGameWindowPollMs = 100;
// Smaller windows are taken for splash screens.
inline constexpr int kMinGameWindowWidth = 200;
inline constexpr int kMinGameWindowHeight = 150;

// What the window enumeration looks for and what it found.
struct GameWindowSearch {
    std::uint32_t processId = 0;
    HWND window = nullptr;
};

// EnumWindows callback; `parameter` is the address of a GameWindowSearch. Takes the first visible,
// unowned top-level window of the process of at least 200 x 150 and stops (FALSE); TRUE goes on.
BOOL CALLBACK FindGameWindow(HWND window, LPARAM parameter);

// The worker body: looks every 100 ms for the game's window until `timeoutMs` has passed, then adjusts
// it once. Ends silently when nothing is found. Never throws, so it may be a thread's entry function.
void WatchGameWindow(std::uint32_t processId, int timeoutMs) noexcept;

// Runs WatchGameWindow on a new thread and detaches it at once. False when no thread could be made.
bool StartGameWindowWatcher(std::uint32_t processId, int timeoutMs) noexcept;

}  // namespace quorvel
