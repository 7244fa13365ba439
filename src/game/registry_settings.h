// The game client's video settings and login value under its own registry key. Written in the 32-bit
// view and verified there, copied unverified into the 64-bit view, and read back at start-up so the
// controls show what the game will use.
#pragma once

#include <windows.h>

#include <array>
#include <string>

#include "settings/launcher_config.h"

namespace quorvel {

struct ResolutionRow {
    int index;
    int width;
    int height;
};

// The game's resolution index; searched in this order.
inline constexpr std::array<ResolutionRow, 7> kResolutionTable = {{
    {0, 640, 480},
    {1, 800, 600},
    {2, 1024, 768},
    {3, 1280, 1024},
    {4, 1280, 720},
    {5, 1366, 768},
    {6, 1920, 1080},
}};

// The index written for a screen size: its table row, 5 for 1600 x 900, 2 for any other size.
int ResolutionIndexForSize(int width, int height);

// The size of a stored index; false (outputs untouched) for a number the table does not have.
bool ResolutionSizeForIndex(DWORD index, int& width, int& height);

// HKEY_LOCAL_MACHINE for "HKLM" or "HKEY_LOCAL_MACHINE" in any letter case, else HKEY_CURRENT_USER.
HKEY ParseRegistryRoot(const std::wstring& text);

// Empties `error`; on false it holds one message for the player. True when the 32-bit view was written
// and its window mode read back as written.
bool WriteVideoSettings(const LauncherConfig& config, std::wstring& error);

// True when a screen size was found (then `width` and `height` hold it). `windowed` is updated whenever
// the window-mode value could be read, also when the result is false.
bool ReadVideoSettings(const LauncherConfig& config, int& width, int& height, bool& windowed);

// Building blocks of the two operations above, one registry view at a time.
bool ReadRegistryDword(HKEY key, const std::wstring& name, DWORD& value);
bool WriteRegistryDword(HKEY key, const std::wstring& name, DWORD value, std::wstring& error);
bool WriteVideoSettingsToView(const LauncherConfig& config, REGSAM viewFlag, bool verify, std::wstring& error);
bool ReadVideoSettingsFromView(const LauncherConfig& config, REGSAM viewFlag, int& width, int& height,
                               bool& windowed);

}  // namespace quorvel
