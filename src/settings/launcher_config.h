// The launcher's settings: one plain record with a default for every field. Kept below update/,
// game/ and app/ so that all of them can read it; app/settings_file.h loads and saves it.
#pragma once

#include <string>

#include "settings/server_addresses.h"

namespace quorvel {

inline constexpr int kDefaultParallelDownloads = 8;
inline constexpr int kMaximumParallelDownloads = 8;

struct LauncherConfig {
    std::wstring baseUrl = kPrimaryUpdateBaseUrl;
    std::wstring manifest = L"manifest.txt";
    std::wstring mainExe = L"Main.exe";
    std::wstring site = kPrimarySiteUrl;
    std::wstring discord = kPrimaryRankingUrl;  // the Ranking button's address, despite the key
    std::wstring newsUrl = kPrimaryNewsUrl;
    int newsMaxItems = 5;
    std::wstring clientConfigFile = L"Data\\Local\\LauncherOption.ini";
    std::wstring registryRoot = L"HKCU";
    std::wstring registryPath = L"Software\\Halcyra\\Kelm\\Config";
    std::wstring resolutionValue = L"Resolution";
    std::wstring resolutionAValue = L"ResolutionA";
    std::wstring windowModeValue = L"WindowMode";
    std::wstring widthValue = L"ScreenWidth";
    std::wstring heightValue = L"ScreenHeight";
    std::wstring fullScreenValue = L"FullScreen";
    std::wstring windowedAliasValue = L"Windowed";
    std::wstring loginIdValue = L"ID";
    bool forceFullscreenWindow = true;
    int forceFullscreenTimeoutMs = 15000;
    int windowedModeData = 1;
    int fullScreenModeData = 0;
    int fullScreenFlagWindowedData = 0;
    int fullScreenFlagFullScreenData = 1;
    bool mirror64BitView = true;
    std::wstring resolutionMode = L"Index";
    bool writeCompatibilityValues = true;
    std::wstring background = L"LauncherAssets\\background.jpg";
    std::wstring logo = L"LauncherAssets\\logo.png";
    bool showLogo = true;
    bool showFallbackTitle = true;
    int backgroundOpacity = 100;
    int logoOpacity = 100;
    int backgroundDarkness = 18;
    int logoX = 36;
    int logoY = 84;
    int logoWidth = 360;
    int logoHeight = 115;
    std::wstring username;  // plain text in memory only; the file holds the protected form
    int width = 1024;
    int height = 768;
    bool windowed = true;
    bool rememberLogin = false;
    bool autoUpdate = true;
    int parallelDownloads = kDefaultParallelDownloads;  // files in flight during an update, 1 to 8

    bool operator==(const LauncherConfig&) const = default;
};

}  // namespace quorvel
