#include "example_settings.h"

#include <windows.h>

#include <string_view>

#include "app/settings_file.h"
#include "util/error_text.h"
#include "util/text.h"

namespace quorvel::dist {

namespace {

// The player's own section: a login protected for one Windows user is useless in a shipped file.
constexpr std::wstring_view kPlayerSection = L"Login";

struct Comment {
    const wchar_t* section;
    const wchar_t* key;
    const char* text;  // one or more lines, each written after "; "
};

const Comment kComments[] = {
    {L"Appearance", L"Background",
     "Background picture, relative to the launcher's folder (any format Windows decodes:\n"
     "JPEG, PNG, BMP). Missing: a plain dark background."},
    {L"Appearance", L"Logo", "Logo picture drawn over the background, relative to the launcher's folder."},
    {L"Appearance", L"ShowLogo", "1 draws the logo, 0 leaves it out."},
    {L"Appearance", L"ShowFallbackTitle", "1 writes the title \"Quorvel\" in the logo's place when no logo is drawn."},
    {L"Appearance", L"BackgroundOpacity", "Opacity of the background picture in percent (0 to 100)."},
    {L"Appearance", L"LogoOpacity", "Opacity of the logo in percent (0 to 100)."},
    {L"Appearance", L"BackgroundDarkness", "Dark veil over the background in percent (0 none to 100 black)."},
    {L"Appearance", L"LogoX", "Left edge of the logo box in window pixels (the window is 980 x 610)."},
    {L"Appearance", L"LogoY", "Top edge of the logo box in window pixels."},
    {L"Appearance", L"LogoWidth", "Width of the logo box in pixels; the logo is scaled into it."},
    {L"Appearance", L"LogoHeight", "Height of the logo box in pixels."},
    {L"Update", L"BaseUrl", "Update folder on the web site (HTTPS, ending in '/'): manifest and client files.\n"
                            "Only the built-in address falls back to the second host when it fails."},
    {L"Update", L"Manifest", "Name of the manifest under BaseUrl."},
    {L"Update", L"AutoUpdate", "1 checks for updates as soon as the launcher opens; 0 waits for JOGAR AGORA."},
    {L"Update", L"ParallelDownloads", "Files downloaded at the same time during an update (1 to 8)."},
    {L"Game", L"MainExe", "The game's executable, relative to the launcher's folder."},
    {L"Game", L"ClientConfigFile",
     "The game's own option file (section [Screen]), relative to the launcher's folder."},
    {L"Registry", L"Root", "Registry root of the game's key: HKCU (current user) or HKLM (machine)."},
    {L"Registry", L"Path", "The game's registry key below Root."},
    {L"Registry", L"ResolutionValue", "Value name for the resolution index (empty: not written)."},
    {L"Registry", L"ResolutionAValue", "Second value name for the resolution index (empty: not written)."},
    {L"Registry", L"WindowModeValue", "Value name for the window mode (empty: not written)."},
    {L"Registry", L"WidthValue", "Value name for the screen width in pixels (empty: not written)."},
    {L"Registry", L"HeightValue", "Value name for the screen height in pixels (empty: not written)."},
    {L"Registry", L"FullScreenValue", "Value name for the full-screen flag (empty: not written)."},
    {L"Registry", L"WindowedAliasValue",
     "Value name for the compatibility flag, 1 windowed, 0 full screen (empty: not written)."},
    {L"Registry", L"LoginIdValue", "Value name that receives the remembered login name (empty: not written)."},
    {L"Registry", L"ForceFullscreenWindow",
     "1 stretches the game's window, borderless, over its monitor in full screen."},
    {L"Registry", L"ForceFullscreenTimeoutMs",
     "How long to look for the game's window after starting it, in ms (1000 to 60000)."},
    {L"Registry", L"WindowedModeData", "Data written to WindowModeValue for windowed mode."},
    {L"Registry", L"FullScreenModeData", "Data written to WindowModeValue for full screen."},
    {L"Registry", L"FullScreenFlagWindowedData", "Data written to FullScreenValue for windowed mode."},
    {L"Registry", L"FullScreenFlagFullScreenData", "Data written to FullScreenValue for full screen."},
    {L"Registry", L"Mirror64BitView", "1 also copies the values into the 64-bit registry view."},
    {L"Registry", L"ResolutionMode",
     "Index writes the resolution index values; WidthHeight writes only width and height."},
    {L"Registry", L"WriteCompatibilityValues", "1 writes WindowedAliasValue too."},
    {L"Links", L"Site", "Page opened by the Site button."},
    {L"Links", L"Discord", "Page opened by the Ranking button."},
    {L"News", L"Url", "The news file (HTTPS). Only the built-in address falls back to the second host."},
    {L"News", L"MaxItems", "News entries shown (1 to 5)."},
    {L"Display", L"Width", "Screen width of the game in pixels until the player chooses another."},
    {L"Display", L"Height", "Screen height of the game in pixels until the player chooses another."},
    {L"Display", L"Windowed", "1 starts the game in a window, 0 full screen, until the player chooses."},
};

const char* CommentFor(std::wstring_view section, std::wstring_view key) {
    for (const Comment& comment : kComments) {
        if (section == comment.section && key == comment.key) return comment.text;
    }
    return nullptr;
}

// Zero-separated list ending in two zeros, as the profile functions return it.
std::vector<std::wstring> SplitZeroList(const std::wstring& buffer) {
    std::vector<std::wstring> items;
    for (std::size_t start = 0; start < buffer.size() && buffer[start] != L'\0';) {
        const std::size_t end = buffer.find(L'\0', start);
        items.push_back(buffer.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

template <class Read>
std::wstring ReadZeroList(Read read) {
    // The profile functions report a full buffer as its size minus two; grow until the list fits.
    for (DWORD capacity = 4096;; capacity *= 2) {
        std::wstring buffer(capacity, L'\0');
        const DWORD length = read(buffer.data(), capacity);
        if (length + 2 < capacity) {
            buffer.resize(length + 1);
            return buffer;
        }
    }
}

void AppendLines(std::string& text, std::string_view lines, std::string_view prefix) {
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        // An empty comment line gets no trailing space.
        text.append(line.empty() ? prefix.substr(0, prefix.find_last_not_of(' ') + 1) : prefix)
            .append(line)
            .append("\r\n");
        if (end == std::string_view::npos) break;
        lines.remove_prefix(end + 1);
    }
}

std::string Header(const char* version) {
    std::string header;
    AppendLines(header,
                std::string("Quorvel Launcher ") + version +
                    ": example settings file.\n"
                    "\n"
                    "Every key the launcher reads, with its built-in default. To change a setting for\n"
                    "your players, copy this file as LauncherOption.ini beside QuorvelLauncher.exe,\n"
                    "keep the lines you change (their section headers too) and ship it with the\n"
                    "client's installer, never in the update manifest. A key left out keeps its default.\n"
                    "The launcher writes the file back whenever the player applies the video settings;\n"
                    "keys and lines it does not know are kept. Paths are relative to the launcher's folder.\n"
                    "\n"
                    "Section [Login] is the player's own: the launcher stores the remembered login there,\n"
                    "protected for one Windows user, so never ship it.",
                "; ");
    return header;
}

}  // namespace

bool BuildExampleSettings(const std::wstring& scratchIni, const char* version, ExampleSettings& result,
                          std::wstring& error) {
    DeleteFileW(scratchIni.c_str());
    SaveConfig(scratchIni, LauncherConfig{});
    const std::vector<std::wstring> sections = SplitZeroList(ReadZeroList([&](wchar_t* buffer, DWORD capacity) {
        return GetPrivateProfileSectionNamesW(buffer, capacity, scratchIni.c_str());
    }));

    ExampleSettings built;
    built.text = Header(version);
    bool anyKey = false;
    for (const std::wstring& section : sections) {
        if (section == kPlayerSection) continue;
        const std::vector<std::wstring> lines = SplitZeroList(ReadZeroList([&](wchar_t* buffer, DWORD capacity) {
            return GetPrivateProfileSectionW(section.c_str(), buffer, capacity, scratchIni.c_str());
        }));
        built.text.append("\r\n[").append(WideToUtf8(section)).append("]\r\n");
        for (const std::wstring& line : lines) {
            const std::size_t equals = line.find(L'=');
            const std::wstring key = line.substr(0, equals);
            if (const char* comment = CommentFor(section, key)) {
                AppendLines(built.text, comment, "; ");
            } else {
                built.undocumentedKeys.push_back(section + L"/" + key);
            }
            built.text.append(WideToUtf8(line)).append("\r\n");
            anyKey = true;
        }
    }
    const DWORD removeError = DeleteFileW(scratchIni.c_str()) ? ERROR_SUCCESS : GetLastError();
    if (!anyKey) {
        error = L"the launcher's defaults could not be written to " + scratchIni;
        return false;
    }
    if (removeError != ERROR_SUCCESS) {
        error = L"could not remove " + scratchIni + L": " + WindowsErrorText(removeError);
        return false;
    }
    result = std::move(built);
    return true;
}

}  // namespace quorvel::dist
