// Starting the game client beside the launcher.
#include "app/app.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "game/game_window_watcher.h"
#include "util/error_text.h"
#include "util/paths.h"

namespace quorvel {

void App::LaunchGame() {
    if (!ApplySettings()) return;

    const LauncherConfig& config = settings_.Config();
    const HWND hwnd = window_.Handle();
    const std::filesystem::path gamePath = settings_.Directory() / config.mainExe;
    if (!IsRegularFile(gamePath)) {
        const std::wstring text = L"Nao foi encontrado:\n" + gamePath.wstring();
        MessageBoxW(hwnd, text.c_str(), L"Quorvel", MB_ICONERROR);
        return;
    }

    // CreateProcessW may write into the command line, so it gets a buffer of its own.
    const std::wstring quoted = L"\"" + gamePath.wstring() + L"\"";
    std::vector<wchar_t> commandLine(quoted.begin(), quoted.end());
    commandLine.push_back(L'\0');
    const std::wstring workingDirectory = gamePath.parent_path().wstring();

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(gamePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workingDirectory.c_str(), &startup, &process)) {
        const DWORD code = GetLastError();
        MessageBoxW(hwnd, WindowsErrorText(code).c_str(), L"Erro ao abrir Main.exe", MB_ICONERROR);
        return;
    }
    UniqueThread thread(process.hThread);
    UniqueProcess game(process.hProcess);
    thread.reset();
    // The watch keeps the process handle; without it the launcher keeps none.
    if (!config.windowed && config.forceFullscreenWindow) WatchGame(std::move(game), config.forceFullscreenTimeoutMs);
    ShowWindow(hwnd, SW_MINIMIZE);
}

void App::WatchGame(UniqueProcess game, int timeoutMs) {
    // Watches of earlier starts that have ended go now; the others look on for their own game.
    std::erase_if(gameWatchers_, [](const std::unique_ptr<GameWindowWatcher>& watcher) { return watcher->Finished(); });
    try {
        gameWatchers_.push_back(std::make_unique<GameWindowWatcher>(std::move(game), timeoutMs));
    } catch (const std::system_error&) {
        // No thread for the watch: the game runs as it opens.
    }
}

}  // namespace quorvel
