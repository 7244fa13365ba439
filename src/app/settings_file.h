// Loading and saving the launcher's settings record (settings/launcher_config.h) in
// "LauncherOption.ini" beside the exe.
#pragma once

#include <string>

#include "settings/launcher_config.h"

namespace quorvel {

// Never fails: a missing file or key keeps the default; the bounded settings are clamped.
LauncherConfig LoadConfig(const std::wstring& iniFile);
// The [Appearance] settings alone, read as LoadConfig reads them; the others keep their defaults.
// What the pictures need, a quarter of the reads.
LauncherConfig LoadAppearanceConfig(const std::wstring& iniFile);

// Writes every field; write failures are ignored and the result is always true.
bool SaveConfig(const std::wstring& iniFile, const LauncherConfig& config);

int ReadIniInt(const std::wstring& iniFile, const wchar_t* section, const wchar_t* key, int fallback);
std::wstring ReadIniString(const std::wstring& iniFile, const wchar_t* section, const wchar_t* key,
                           const std::wstring& fallback);
bool WriteIniInt(const std::wstring& iniFile, const wchar_t* section, const wchar_t* key, int value);
bool WriteIniString(const std::wstring& iniFile, const wchar_t* section, const wchar_t* key,
                    const std::wstring& value);

}  // namespace quorvel
