#include "launcher_process.h"

#include <tlhelp32.h>

#include "util/handles.h"

namespace quorvel::test {

namespace fs = std::filesystem;

fs::path LauncherExe() { return fs::path(QUORVEL_BINARY_DIR) / L"bin" / L"QuorvelLauncher.exe"; }

fs::path ArtefactDir() {
    const fs::path dir = fs::path(QUORVEL_BINARY_DIR) / L"artifacts" / L"app-e2e";
    fs::create_directories(dir);
    return dir;
}

WorkDir::WorkDir(const std::wstring& name) {
    path_ = fs::path(QUORVEL_BINARY_DIR) / L"e2e-work" /
            (name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()));
    path_.make_preferred();  // as the launcher sees its own folder
    fs::create_directories(path_ / L"client");
}

WorkDir::~WorkDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::wstring ProcessImage(DWORD processId) {
    std::wstring image;
    if (const UniqueProcess process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId)}) {
        wchar_t path[MAX_PATH * 2] = {};
        DWORD size = MAX_PATH * 2;
        if (QueryFullProcessImageNameW(process.get(), 0, path, &size)) image = path;
    }
    return image;
}

// GetWindowTextW would give another process's edit field its first text only; WM_GETTEXT asks it.
std::wstring ControlText(HWND control) {
    wchar_t text[300] = {};
    DWORD_PTR length = 0;
    SendMessageTimeoutW(control, WM_GETTEXT, 300, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &length);
    return text;
}

Launcher::Launcher(const PrivateDisplay& display, const fs::path& workDir, const fs::path& exe) : exe_(exe) {
    StartShell(workDir,
               "export DISPLAY=" + display.name() + "\ncd '" + UnixPath(exe.parent_path()) +
                   "' && timeout 280 wine ./QuorvelLauncher.exe\n",
               "launcher.log");
}

Launcher::~Launcher() {
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 1);
}

bool Launcher::WaitForWindow() {
    return WaitFor([this] {
        if (processId_ == 0) processId_ = FindProcess();
        if (processId_ != 0 && !process_) {
            process_.reset(
                OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId_));
        }
        if (processId_ != 0) window_ = ProcessWindow(processId_, L"QuorvelLauncherWindow");
        return window_ != nullptr;
    });
}

bool Launcher::Running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

bool Launcher::WaitForExit(DWORD& exitCode) const {
    if (!process_ || WaitForSingleObject(process_.get(), 30000) != WAIT_OBJECT_0) return false;
    return GetExitCodeProcess(process_.get(), &exitCode) != FALSE;
}

bool Launcher::EndsWithin(std::chrono::milliseconds timeout) const {
    return process_ && WaitForSingleObject(process_.get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

POINT Launcher::At(int x, int y) const {
    POINT point{x, y};
    ClientToScreen(window_, &point);
    return point;
}

DWORD Launcher::FindProcess() const {
    DWORD found = 0;
    const UniqueFile snapshotOwner(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshotOwner) return 0;
    const HANDLE snapshot = snapshotOwner.get();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more && found == 0; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, L"QuorvelLauncher.exe") != 0) continue;
        std::error_code error;
        if (fs::equivalent(ProcessImage(entry.th32ProcessID), exe_, error)) found = entry.th32ProcessID;
    }
    return found;
}

bool ProgressBarFull(const Launcher& launcher, const PrivateDisplay& display, const std::filesystem::path& png) {
    constexpr Pixel kBarColour{239, 189, 119};  // 0xFFEFBD77
    const POINT end = launcher.At(419, 413);
    const Screenshot shot(display, png);
    return shot.ok() && Near(shot.At(end.x, end.y), kBarColour, 4);
}

std::string Sha256Of(const fs::path& workDir, const fs::path& file) {
    const ShellResult hashed = RunShell(workDir, "sha256sum '" + UnixPath(file) + "' | cut -d' ' -f1\n");
    std::string digest = hashed.output;
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) digest.pop_back();
    return digest;
}

std::string ManifestLine(const fs::path& workDir, const std::string& path, const fs::path& file) {
    return path + "|" + std::to_string(fs::file_size(file)) + "|" + Sha256Of(workDir, file) + "\n";
}

}  // namespace quorvel::test
