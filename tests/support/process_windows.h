// Finding a process's top-level windows, for tests that watch a launcher, a game or a message box.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace quorvel::test {

// The process's visible top-level windows of the window class (all classes when empty), in z-order.
std::vector<HWND> ProcessWindows(DWORD processId, const std::wstring& className = {});

// The first of ProcessWindows, or nullptr.
HWND ProcessWindow(DWORD processId, const std::wstring& className);

// The process's first top-level window with exactly this title, visible or not, or nullptr.
HWND ProcessWindowTitled(DWORD processId, const std::wstring& title);

// The class name of the message boxes and dialogs USER32 makes.
inline constexpr wchar_t kDialogClass[] = L"#32770";

}  // namespace quorvel::test
