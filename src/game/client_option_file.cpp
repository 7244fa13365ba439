#include "game/client_option_file.h"

#include <windows.h>

#include <array>
#include <cstdlib>
#include <system_error>

#include "util/paths.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// The profile functions put a bare file name into the Windows folder; a full path keeps the file
// where its folder was just made.
fs::path FullPath(const fs::path& file) {
    std::error_code error;
    fs::path full = fs::absolute(file, error);
    return error ? file : full;
}

}  // namespace

bool WriteClientOptionFile(const fs::path& baseDirectory, const LauncherConfig& config) {
    const fs::path file = FullPath(baseDirectory / config.clientConfigFile);
    if (!EnsureParentDirectory(file)) return false;

    std::array<wchar_t, 32> width{};
    std::array<wchar_t, 32> height{};
    std::array<wchar_t, 8> windowed{};
    std::array<wchar_t, 8> fullScreen{};
    _itow_s(config.width, width.data(), width.size(), 10);
    _itow_s(config.height, height.data(), height.size(), 10);
    _itow_s(config.windowed ? 1 : 0, windowed.data(), windowed.size(), 10);
    _itow_s(config.windowed ? 0 : 1, fullScreen.data(), fullScreen.size(), 10);

    struct Entry {
        const wchar_t* key;
        const wchar_t* text;
    };
    const std::array<Entry, 6> entries = {{
        {L"Width", width.data()},
        {L"Height", height.data()},
        {L"WindowMode", windowed.data()},
        {L"Windowed", windowed.data()},
        {L"FullScreen", fullScreen.data()},
        {L"ScreenMode", windowed.data()},
    }};

    // Every key is attempted even after a failure, so one refused write does not hold back the rest.
    bool allWritten = true;
    for (const Entry& entry : entries) {
        if (!WritePrivateProfileStringW(L"Screen", entry.key, entry.text, file.c_str())) allWritten = false;
    }
    return allWritten;
}

}  // namespace quorvel
