// The real launcher exe as end-to-end tests drive it: a work folder on the Z: drive, the exe started
// with Wine on a private display and found again by the path of its image, its windows by class.
#pragma once

#include <windows.h>

#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "linux_side.h"

namespace quorvel::test {

namespace fs = std::filesystem;

inline fs::path LauncherExe() { return fs::path(QUORVEL_BINARY_DIR) / L"bin" / L"QuorvelLauncher.exe"; }

// A work folder inside the build tree, where Unix programs can reach it by its Z: path.
class WorkDir {
public:
    explicit WorkDir(const std::wstring& name) {
        path_ = fs::path(QUORVEL_BINARY_DIR) / L"e2e-work" /
                (name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()));
        path_.make_preferred();  // as the launcher sees its own folder
        fs::create_directories(path_ / L"client");
    }
    ~WorkDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    fs::path client() const { return path_ / L"client"; }

private:
    fs::path path_;
};

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(40)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Sleep(100);
    }
    return true;
}

inline std::wstring ProcessImage(DWORD processId) {
    std::wstring image;
    if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId)) {
        wchar_t path[MAX_PATH * 2] = {};
        DWORD size = MAX_PATH * 2;
        if (QueryFullProcessImageNameW(process, 0, path, &size)) image = path;
        CloseHandle(process);
    }
    return image;
}

struct WindowSearch {
    DWORD processId;
    const wchar_t* className;
    HWND found;
};

inline BOOL CALLBACK FindProcessWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (owner == search->processId && std::wstring(className) == search->className && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

inline HWND ProcessWindow(DWORD processId, const wchar_t* className) {
    WindowSearch search{processId, className, nullptr};
    EnumWindows(&FindProcessWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The launcher exe in the client folder, started with Wine on the private display (a Wine process
// keeps the display of the Unix process that started it), and found again from this side by the
// path of its image.
class Launcher {
public:
    Launcher(const PrivateDisplay& display, const fs::path& workDir, const fs::path& exe) : exe_(exe) {
        StartShell(workDir,
                   "export DISPLAY=" + display.name() + "\ncd '" + UnixPath(exe.parent_path()) +
                       "' && timeout 280 wine ./QuorvelLauncher.exe\n",
                   "launcher.log");
    }
    ~Launcher() {
        if (process_) {
            if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
            CloseHandle(process_);
        }
    }
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    bool WaitForWindow() {
        return WaitFor([this] {
            if (processId_ == 0) processId_ = FindProcess();
            if (processId_ != 0 && !process_) {
                process_ = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                       processId_);
            }
            if (processId_ != 0) window_ = ProcessWindow(processId_, L"QuorvelLauncherWindow");
            return window_ != nullptr;
        });
    }
    DWORD processId() const { return processId_; }
    HWND window() const { return window_; }
    bool Running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    // True when the process has ended within `timeout`.
    bool EndsWithin(std::chrono::milliseconds timeout) const {
        return process_ && WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
    }
    bool WaitForExit(DWORD& exitCode) const {
        if (!process_ || WaitForSingleObject(process_, 30000) != WAIT_OBJECT_0) return false;
        return GetExitCodeProcess(process_, &exitCode) != FALSE;
    }
    // Screen position of client point x, y (the window has no frame).
    POINT At(int x, int y) const {
        POINT point{x, y};
        ClientToScreen(window_, &point);
        return point;
    }

private:
    DWORD FindProcess() const {
        DWORD found = 0;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return 0;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot, &entry); more && found == 0;
             more = Process32NextW(snapshot, &entry)) {
            if (_wcsicmp(entry.szExeFile, L"QuorvelLauncher.exe") != 0) continue;
            std::error_code error;
            if (fs::equivalent(ProcessImage(entry.th32ProcessID), exe_, error)) found = entry.th32ProcessID;
        }
        CloseHandle(snapshot);
        return found;
    }

    fs::path exe_;
    DWORD processId_ = 0;
    HANDLE process_ = nullptr;
    HWND window_ = nullptr;
};

}  // namespace quorvel::test
