// Starting the game client beside the launcher.
#include "app/app.h"

#include <vector>

#include "game/game_window_watcher.h"
#include "util/error_text.h"
#include "util/paths.h"
#include "util/handles.h"

namespace quorvel {

void App::LaunchGame() {
    if (!ApplySettings()) return;

    const std::filesystem::path gamePath = directory_ / config.mainExe;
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

    if (!config.windowed && config.forceFullscreenWindow) {
        StartGameWindowWatcher(process.dwProcessId, config.forceFullscreenTimeoutMs);
    }
    thread.reset();
    game.reset();
    ShowWindow(hwnd, SW_MINIMIZE);
}

}  // namespace quorvel
