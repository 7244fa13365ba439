// The settings in force and where they go: loaded once from the settings file (and moved off a host
// the launcher no longer uses), shown in the child controls, and taken back from them into the
// settings file, the game's registry key and its option file. The window thread owns it; Load runs
// on the start-up thread before the window thread first reads it (see AppStartup).
#pragma once

#include <windows.h>

#include <filesystem>
#include <utility>

#include "settings/launcher_config.h"
#include "ui/child_controls.h"

namespace quorvel {

inline constexpr wchar_t kSettingsFileName[] = L"LauncherOption.ini";

class AppSettings {
public:
    // `directory` holds the settings file, the pictures, the client files and the game.
    explicit AppSettings(std::filesystem::path directory) : directory(std::move(directory)) {}

    const std::filesystem::path& Directory() const { return directory; }
    std::filesystem::path SettingsFile() const { return directory / kSettingsFileName; }
    const LauncherConfig& Config() const { return config; }

    // Reads the settings file (defaults for what it lacks) and saves it once if it named a former host.
    void Load();
    // The controls into the settings, then the settings file, the game's registry values and its
    // option file. False when the registry write failed; its error box is shown on `owner` then.
    bool Apply(const ChildControls& controls, HWND owner);
    // The game's registry values over the screen size and window mode, then the settings into the controls.
    void SyncControls(const ChildControls& controls);

private:
    std::filesystem::path directory;
    std::filesystem::path iniPath;
    LauncherConfig config;
};

}  // namespace quorvel
