#include "support/process_windows.h"

#include <functional>

namespace quorvel::test {

namespace {

struct Search {
    DWORD processId;
    std::function<bool(HWND)> accept;
    bool firstOnly;
    std::vector<HWND> found;
};

BOOL CALLBACK Visit(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !search->accept(window)) return TRUE;
    search->found.push_back(window);
    return search->firstOnly ? FALSE : TRUE;
}

std::vector<HWND> Enumerate(DWORD processId, std::function<bool(HWND)> accept, bool firstOnly) {
    Search search{processId, std::move(accept), firstOnly, {}};
    EnumWindows(&Visit, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::function<bool(HWND)> VisibleOfClass(const std::wstring& className) {
    return [className](HWND window) {
        if (!IsWindowVisible(window)) return false;
        if (className.empty()) return true;
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        return className == name;
    };
}

}  // namespace

std::vector<HWND> ProcessWindows(DWORD processId, const std::wstring& className) {
    return Enumerate(processId, VisibleOfClass(className), false);
}

HWND ProcessWindow(DWORD processId, const std::wstring& className) {
    const std::vector<HWND> found = Enumerate(processId, VisibleOfClass(className), true);
    return found.empty() ? nullptr : found.front();
}

HWND ProcessWindowTitled(DWORD processId, const std::wstring& title) {
    const std::vector<HWND> found = Enumerate(
        processId,
        [&title](HWND window) {
            wchar_t text[256] = {};
            GetWindowTextW(window, text, 256);
            return title == text;
        },
        true);
    return found.empty() ? nullptr : found.front();
}

}  // namespace quorvel::test
