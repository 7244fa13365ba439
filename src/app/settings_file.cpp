#include "app/settings_file.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <variant>

#include "game/login_protection.h"

namespace quorvel {

namespace {

using Member = std::variant<std::wstring LauncherConfig::*, int LauncherConfig::*, bool LauncherConfig::*>;

struct Setting {
    const wchar_t* section;
    const wchar_t* key;
    Member member;
};

// In the order of saving, which also fixes the order of sections in a new file. The login comes
// last and is handled apart because of its protected form.
const std::array<Setting, 44> kSettings = {{
    {L"Appearance", L"Background", &LauncherConfig::background},
    {L"Appearance", L"Logo", &LauncherConfig::logo},
    {L"Appearance", L"ShowLogo", &LauncherConfig::showLogo},
    {L"Appearance", L"ShowFallbackTitle", &LauncherConfig::showFallbackTitle},
    {L"Appearance", L"BackgroundOpacity", &LauncherConfig::backgroundOpacity},
    {L"Appearance", L"LogoOpacity", &LauncherConfig::logoOpacity},
    {L"Appearance", L"BackgroundDarkness", &LauncherConfig::backgroundDarkness},
    {L"Appearance", L"LogoX", &LauncherConfig::logoX},
    {L"Appearance", L"LogoY", &LauncherConfig::logoY},
    {L"Appearance", L"LogoWidth", &LauncherConfig::logoWidth},
    {L"Appearance", L"LogoHeight", &LauncherConfig::logoHeight},
    {L"Update", L"BaseUrl", &LauncherConfig::baseUrl},
    {L"Update", L"Manifest", &LauncherConfig::manifest},
    {L"Update", L"AutoUpdate", &LauncherConfig::autoUpdate},
    {L"Update", L"ParallelDownloads", &LauncherConfig::parallelDownloads},
    {L"Game", L"MainExe", &LauncherConfig::mainExe},
    {L"Registry", L"Root", &LauncherConfig::registryRoot},
    {L"Registry", L"Path", &LauncherConfig::registryPath},
    {L"Registry", L"ResolutionValue", &LauncherConfig::resolutionValue},
    {L"Registry", L"ResolutionAValue", &LauncherConfig::resolutionAValue},
    {L"Registry", L"WindowModeValue", &LauncherConfig::windowModeValue},
    {L"Registry", L"WidthValue", &LauncherConfig::widthValue},
    {L"Registry", L"HeightValue", &LauncherConfig::heightValue},
    {L"Registry", L"FullScreenValue", &LauncherConfig::fullScreenValue},
    {L"Registry", L"WindowedAliasValue", &LauncherConfig::windowedAliasValue},
    {L"Registry", L"LoginIdValue", &LauncherConfig::loginIdValue},
    {L"Registry", L"ForceFullscreenWindow", &LauncherConfig::forceFullscreenWindow},
    {L"Registry", L"ForceFullscreenTimeoutMs", &LauncherConfig::forceFullscreenTimeoutMs},
    {L"Registry", L"WindowedModeData", &LauncherConfig::windowedModeData},
    {L"Registry", L"FullScreenModeData", &LauncherConfig::fullScreenModeData},
    {L"Registry", L"FullScreenFlagWindowedData", &LauncherConfig::fullScreenFlagWindowedData},
    {L"Registry", L"FullScreenFlagFullScreenData", &LauncherConfig::fullScreenFlagFullScreenData},
    {L"Registry", L"Mirror64BitView", &LauncherConfig::mirror64BitView},
    {L"Registry", L"ResolutionMode", &LauncherConfig::resolutionMode},
    {L"Registry", L"WriteCompatibilityValues", &LauncherConfig::writeCompatibilityValues},
    {L"Game", L"ClientConfigFile", &LauncherConfig::clientConfigFile},
    {L"Links", L"Site", &LauncherConfig::site},
    {L"Links", L"Discord", &LauncherConfig::discord},
    {L"News", L"Url", &LauncherConfig::newsUrl},
    {L"News", L"MaxItems", &LauncherConfig::newsMaxItems},
    {L"Display", L"Width", &LauncherConfig::width},
    {L"Display", L"Height", &LauncherConfig::height},
    {L"Display", L"Windowed", &LauncherConfig::windowed},
    {L"Login", L"Remember", &LauncherConfig::rememberLogin},
}};

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

int ReadIniInt(const std::wstring& iniFile, const wchar_t* section, const wchar_t* key, int fallback) {
    return static_cast<int>(GetPrivateProfileIntW(section, key, fallback, iniFile.c_str()));
}

std::wstring ReadIniString(const std::wstring& iniFile, const wchar_t* section, const wchar_t* key,
                           const std::wstring& fallback) {
    constexpr DWORD kCapacity = 4096;
    std::wstring buffer(kCapacity, L'\0');
    GetPrivateProfileStringW(section, key, fallback.c_str(), buffer.data(), kCapacity, iniFile.c_str());
    buffer.resize(wcsnlen(buffer.c_str(), kCapacity));
    return buffer;
}

bool WriteIniInt(const std::wstring& iniFile, const wchar_t* section, const wchar_t* key, int value) {
    wchar_t buffer[32] = {};
    _itow_s(value, buffer, 32, 10);
    return WritePrivateProfileStringW(section, key, buffer, iniFile.c_str()) != FALSE;
}

bool WriteIniString(const std::wstring& iniFile, const wchar_t* section, const wchar_t* key,
                    const std::wstring& value) {
    return WritePrivateProfileStringW(section, key, value.c_str(), iniFile.c_str()) != FALSE;
}

namespace {

void ReadSetting(const std::wstring& iniFile, const Setting& setting, LauncherConfig& config) {
    std::visit(Overloaded{
                       [&](std::wstring LauncherConfig::*field) {
                           config.*field = ReadIniString(iniFile, setting.section, setting.key, config.*field);
                       },
                       [&](int LauncherConfig::*field) {
                           config.*field = ReadIniInt(iniFile, setting.section, setting.key, config.*field);
                       },
                       [&](bool LauncherConfig::*field) {
                           config.*field = ReadIniInt(iniFile, setting.section, setting.key, config.*field) != 0;
                       },
                   },
                   setting.member);
}

}  // namespace

LauncherConfig LoadAppearanceConfig(const std::wstring& iniFile) {
    LauncherConfig config;
    for (const Setting& setting : kSettings) {
        if (setting.section == std::wstring_view(L"Appearance")) ReadSetting(iniFile, setting, config);
    }
    return config;
}

LauncherConfig LoadConfig(const std::wstring& iniFile) {
    LauncherConfig config;
    for (const Setting& setting : kSettings) {
        if (setting.key == std::wstring_view(L"Remember")) continue;  // read with the login below
        ReadSetting(iniFile, setting, config);
    }
    config.forceFullscreenTimeoutMs = std::clamp(config.forceFullscreenTimeoutMs, 1000, 60000);
    config.newsMaxItems = std::clamp(config.newsMaxItems, 1, 5);
    config.parallelDownloads = std::clamp(config.parallelDownloads, 1, kMaximumParallelDownloads);

    config.rememberLogin = ReadIniInt(iniFile, L"Login", L"Remember", 0) != 0;
    if (config.rememberLogin) {
        config.username = UnprotectLoginName(ReadIniString(iniFile, L"Login", L"UsernameProtected", L""));
    }
    return config;
}

bool SaveConfig(const std::wstring& iniFile, const LauncherConfig& config) {
    for (const Setting& setting : kSettings) {
        std::visit(Overloaded{
                       [&](std::wstring LauncherConfig::*field) {
                           WriteIniString(iniFile, setting.section, setting.key, config.*field);
                       },
                       [&](int LauncherConfig::*field) {
                           WriteIniInt(iniFile, setting.section, setting.key, config.*field);
                       },
                       [&](bool LauncherConfig::*field) {
                           WriteIniInt(iniFile, setting.section, setting.key, config.*field ? 1 : 0);
                       },
                   },
                   setting.member);
    }
    WriteIniString(iniFile, L"Login", L"UsernameProtected",
                   config.rememberLogin ? ProtectLoginName(config.username) : std::wstring());
    return true;
}

}  // namespace quorvel
