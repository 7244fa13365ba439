// The real launcher exe in a work folder of the build tree, started with Wine on a private display
// and found again from the test's side: its process, its window, the files it leaves.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "linux_side.h"
#include "support/process_windows.h"
#include "support/wait_for.h"
#include "util/handles.h"

namespace quorvel::test {

// The launcher this build made.
std::filesystem::path LauncherExe();

// Screenshots of the main states stay here after the run.
std::filesystem::path ArtefactDir();

// A work folder inside the build tree, where Unix programs can reach it by its Z: path, with a
// "client" folder for the launcher. Removed with everything in it at the end.
class WorkDir {
public:
    explicit WorkDir(const std::wstring& name);
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path client() const { return path_ / L"client"; }

private:
    std::filesystem::path path_;
};

// The window tests' conditions take screenshots: a tenth of a second between looks is enough.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(40)) {
    return WaitFor(condition, timeout, std::chrono::milliseconds(100));
}

// The full path of a process's image; empty when it cannot be had.
std::wstring ProcessImage(DWORD processId);
// The text of another process's control, asked with WM_GETTEXT.
std::wstring ControlText(HWND control);

// The launcher exe `exe` (named QuorvelLauncher.exe), started with Wine on the private display (a
// Wine process keeps the display of the Unix process that started it), and found again from this
// side by the path of its image. Ended at destruction if it still runs.
class Launcher {
public:
    Launcher(const PrivateDisplay& display, const std::filesystem::path& workDir, const std::filesystem::path& exe);
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    bool WaitForWindow();
    DWORD processId() const { return processId_; }
    HWND window() const { return window_; }
    bool Running() const;
    bool WaitForExit(DWORD& exitCode) const;
    // True when the process has ended within `timeout`.
    bool EndsWithin(std::chrono::milliseconds timeout) const;
    // Screen position of client point x, y (the window has no frame).
    POINT At(int x, int y) const;

private:
    DWORD FindProcess() const;

    std::filesystem::path exe_;
    DWORD processId_ = 0;
    UniqueProcess process_;
    HWND window_ = nullptr;
};

// Whether the launcher's progress bar is full: its right end is bar-coloured in a screenshot of the
// display, kept as `png`.
bool ProgressBarFull(const Launcher& launcher, const PrivateDisplay& display, const std::filesystem::path& png);

// Lower-case hexadecimal SHA-256 of a file, by the Linux tool.
std::string Sha256Of(const std::filesystem::path& workDir, const std::filesystem::path& file);
// "path|size|sha256\n" for a published file.
std::string ManifestLine(const std::filesystem::path& workDir, const std::string& path,
                         const std::filesystem::path& file);

}  // namespace quorvel::test
