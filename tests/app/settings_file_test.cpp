#include "app/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "settings/server_addresses.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

class SettingsFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::wstring ini = (dir / L"LauncherOption.ini").wstring();

    void WriteIni(const std::string& text) { WriteFileBytes(ini, text); }
    std::string IniText() const { return ReadFileBytes(ini); }
};

TEST_F(SettingsFileTest, NoFileGivesDefaultsAndCreatesNothing) {
    const LauncherConfig loaded = LoadConfig(ini);
    EXPECT_EQ(loaded, LauncherConfig{});
    EXPECT_FALSE(fs::exists(ini));
}

struct ClampCase {
    const char* line;
    int timeoutMs;
    int maxItems;
};

TEST_F(SettingsFileTest, BoundedSettingsAreClampedAndSavedClamped) {
    const std::vector<ClampCase> cases = {
        {"ForceFullscreenTimeoutMs=500\n", 1000, 5},   {"ForceFullscreenTimeoutMs=60001\n", 60000, 5},
        {"ForceFullscreenTimeoutMs=-3\n", 1000, 5},    {"ForceFullscreenTimeoutMs=30000\n", 30000, 5},
    };
    for (const ClampCase& c : cases) {
        WriteIni(std::string("[Registry]\n") + c.line);
        EXPECT_EQ(LoadConfig(ini).forceFullscreenTimeoutMs, c.timeoutMs) << c.line;
    }
    const std::vector<ClampCase> items = {{"MaxItems=0\n", 0, 1}, {"MaxItems=9\n", 0, 5},
                                          {"MaxItems=-1\n", 0, 1}, {"MaxItems=3\n", 0, 3}};
    for (const ClampCase& c : items) {
        WriteIni(std::string("[News]\n") + c.line);
        EXPECT_EQ(LoadConfig(ini).newsMaxItems, c.maxItems) << c.line;
    }

    const std::vector<std::pair<const char*, int>> parallel = {
        {"ParallelDownloads=0\n", 1}, {"ParallelDownloads=-4\n", 1}, {"ParallelDownloads=9\n", 8},
        {"ParallelDownloads=1\n", 1}, {"ParallelDownloads=8\n", 8}, {"ParallelDownloads=3\n", 3},
        {"ParallelDownloads=muitos\n", 1}};
    for (const auto& [line, expected] : parallel) {
        WriteIni(std::string("[Update]\n") + line);
        EXPECT_EQ(LoadConfig(ini).parallelDownloads, expected) << line;
    }

    WriteIni("[Registry]\nForceFullscreenTimeoutMs=500\n[News]\nMaxItems=9\n[Update]\nParallelDownloads=20\n");
    SaveConfig(ini, LoadConfig(ini));
    EXPECT_EQ(ReadIniInt(ini, L"Registry", L"ForceFullscreenTimeoutMs", 0), 1000);
    EXPECT_EQ(ReadIniInt(ini, L"News", L"MaxItems", 0), 5);
    EXPECT_EQ(ReadIniInt(ini, L"Update", L"ParallelDownloads", 0), 8);
}

// What the pictures are started from before the rest is read: the same appearance LoadConfig
// gives, and nothing of any other section.
TEST_F(SettingsFileTest, AppearanceAloneIsReadAsTheWholeFileGivesIt) {
    WriteIni("[Appearance]\nBackground=fundo.jpg\nLogo= marca.png \nShowLogo=0\nShowFallbackTitle=0\n"
             "BackgroundOpacity=40\nLogoOpacity=70\nBackgroundDarkness=90\nLogoX=-5\nLogoY=12\nLogoWidth=200\n"
             "LogoHeight=0\n[Update]\nBaseUrl=https://example.test/\nAutoUpdate=0\n[Display]\nWidth=1920\n");
    const LauncherConfig whole = LoadConfig(ini);
    const LauncherConfig appearance = LoadAppearanceConfig(ini);
    EXPECT_EQ(appearance.background, whole.background);
    EXPECT_EQ(appearance.background, L"fundo.jpg");
    EXPECT_EQ(appearance.logo, whole.logo);
    EXPECT_EQ(appearance.showLogo, whole.showLogo);
    EXPECT_FALSE(appearance.showLogo);
    EXPECT_EQ(appearance.showFallbackTitle, whole.showFallbackTitle);
    EXPECT_EQ(appearance.backgroundOpacity, 40);
    EXPECT_EQ(appearance.logoOpacity, whole.logoOpacity);
    EXPECT_EQ(appearance.backgroundDarkness, whole.backgroundDarkness);
    EXPECT_EQ(appearance.logoX, -5);
    EXPECT_EQ(appearance.logoY, whole.logoY);
    EXPECT_EQ(appearance.logoWidth, whole.logoWidth);
    EXPECT_EQ(appearance.logoHeight, whole.logoHeight);
    const LauncherConfig defaults;
    EXPECT_EQ(appearance.baseUrl, defaults.baseUrl);
    EXPECT_EQ(appearance.autoUpdate, defaults.autoUpdate);
    EXPECT_EQ(appearance.width, defaults.width);
}

TEST_F(SettingsFileTest, NonZeroBoolLoadsTrueAndSavesAsOne) {
    WriteIni("[Appearance]\nShowLogo=2\n[Update]\nAutoUpdate=-7\n[Display]\nWindowed=0\n");
    const LauncherConfig config = LoadConfig(ini);
    EXPECT_TRUE(config.showLogo);
    EXPECT_TRUE(config.autoUpdate);
    EXPECT_FALSE(config.windowed);
    SaveConfig(ini, config);
    EXPECT_EQ(ReadIniString(ini, L"Appearance", L"ShowLogo", L"?"), L"1");
    EXPECT_EQ(ReadIniString(ini, L"Update", L"AutoUpdate", L"?"), L"1");
    EXPECT_EQ(ReadIniString(ini, L"Display", L"Windowed", L"?"), L"0");
}

TEST_F(SettingsFileTest, PresentButEmptyStringLoadsEmptyNotDefault) {
    WriteIni("[Registry]\nLoginIdValue=\n");
    EXPECT_EQ(LoadConfig(ini).loginIdValue, L"");
}

TEST_F(SettingsFileTest, LongValueIsCutTo4095Characters) {
    const std::string longValue(5000, 'x');
    WriteIni("[Update]\nBaseUrl=" + longValue + "\n");
    EXPECT_EQ(LoadConfig(ini).baseUrl, std::wstring(4095, L'x'));
}

TEST_F(SettingsFileTest, ValuesRoundTripThroughSaveAndLoad) {
    LauncherConfig config;
    config.baseUrl = L"https://atualiza\u00E7\u00E3o.example/cliente/";
    config.registryRoot = L"HKLM";
    config.width = 1600;
    config.height = 900;
    config.windowed = false;
    config.windowedModeData = -1;
    config.logoX = -20;
    config.parallelDownloads = 2;
    SaveConfig(ini, config);
    EXPECT_EQ(LoadConfig(ini), config);
}

TEST_F(SettingsFileTest, DefaultSaveIntoNewFileWrites45KeysInSectionOrder) {
    SaveConfig(ini, LauncherConfig{});
    const std::string text = IniText();
    std::vector<std::string> sections;
    int keys = 0;
    std::string mainExeFollower;
    std::string previousKey;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;
        if (line.empty()) continue;
        if (line.front() == '[') {
            sections.push_back(line);
            continue;
        }
        const std::string key = line.substr(0, line.find('='));
        if (previousKey == "MainExe") mainExeFollower = key;
        previousKey = key;
        ++keys;
    }
    EXPECT_EQ(keys, 45);
    EXPECT_EQ(sections, (std::vector<std::string>{"[Appearance]", "[Update]", "[Game]", "[Registry]", "[Links]",
                                                  "[News]", "[Display]", "[Login]"}));
    EXPECT_EQ(mainExeFollower, "ClientConfigFile");
    EXPECT_NE(text.find("UsernameProtected=\r\n"), std::string::npos);
}

TEST_F(SettingsFileTest, UnknownKeysAndSectionsSurviveASave) {
    WriteIni("[Servidor]\nNome=Quorvel\n[Update]\nCanal=beta\nBaseUrl=https://old.example/\n");
    LauncherConfig config = LoadConfig(ini);
    config.baseUrl = L"https://new.example/";
    SaveConfig(ini, config);
    EXPECT_EQ(ReadIniString(ini, L"Servidor", L"Nome", L""), L"Quorvel");
    EXPECT_EQ(ReadIniString(ini, L"Update", L"Canal", L""), L"beta");
    EXPECT_EQ(ReadIniString(ini, L"Update", L"BaseUrl", L""), L"https://new.example/");
}

TEST_F(SettingsFileTest, RememberedLoginRoundTripsAndNeverAppearsInClearText) {
    LauncherConfig config;
    config.rememberLogin = true;
    config.username = L"Cavaleiro\u00C7\u00E3o";
    SaveConfig(ini, config);

    const std::string bytes = IniText();
    EXPECT_EQ(bytes.find("Cavaleiro"), std::string::npos);
    const std::wstring wide(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    EXPECT_EQ(wide.find(L"Cavaleiro"), std::wstring::npos);
    EXPECT_FALSE(ReadIniString(ini, L"Login", L"UsernameProtected", L"").empty());

    const LauncherConfig loaded = LoadConfig(ini);
    EXPECT_TRUE(loaded.rememberLogin);
    EXPECT_EQ(loaded.username, L"Cavaleiro\u00C7\u00E3o");
}

TEST_F(SettingsFileTest, DamagedProtectedLoginLoadsEmptyWithRememberOn) {
    for (const char* stored : {"isto-nao-e-base64!", "AAAAAAAAAAAAAAAAAAAAAAAA"}) {
        WriteIni(std::string("[Login]\nRemember=1\nUsernameProtected=") + stored + "\n");
        const LauncherConfig config = LoadConfig(ini);
        EXPECT_TRUE(config.rememberLogin) << stored;
        EXPECT_EQ(config.username, L"") << stored;
        SaveConfig(ini, config);
        EXPECT_EQ(ReadIniString(ini, L"Login", L"UsernameProtected", L"?"), L"") << stored;
    }
}

TEST_F(SettingsFileTest, RememberOffIgnoresStoredNameAndSaveErasesIt) {
    LauncherConfig remembered;
    remembered.rememberLogin = true;
    remembered.username = L"jogador";
    SaveConfig(ini, remembered);
    WriteIniInt(ini, L"Login", L"Remember", 0);

    const LauncherConfig config = LoadConfig(ini);
    EXPECT_FALSE(config.rememberLogin);
    EXPECT_EQ(config.username, L"");

    LauncherConfig typed = config;
    typed.username = L"digitado";  // typed this run, not remembered
    SaveConfig(ini, typed);
    EXPECT_EQ(ReadIniString(ini, L"Login", L"UsernameProtected", L"?"), L"");
    EXPECT_EQ(ReadIniString(ini, L"Login", L"Remember", L"?"), L"0");
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Every key that saving writes, in the order it writes them, with the text it writes for the
// default record and for a record in which every field differs from its default.
struct SavedKey {
    const wchar_t* section;
    const wchar_t* key;
    std::wstring defaultText;
    std::wstring changedText;
};

const std::vector<SavedKey>& SavedKeys() {
    static const std::vector<SavedKey> keys = {
        {L"Appearance", L"Background", L"LauncherAssets\\background.jpg", L"Imagens\\fundo.png"},
        {L"Appearance", L"Logo", L"LauncherAssets\\logo.png", L"Imagens\\marca.png"},
        {L"Appearance", L"ShowLogo", L"1", L"0"},
        {L"Appearance", L"ShowFallbackTitle", L"1", L"0"},
        {L"Appearance", L"BackgroundOpacity", L"100", L"91"},
        {L"Appearance", L"LogoOpacity", L"100", L"92"},
        {L"Appearance", L"BackgroundDarkness", L"18", L"33"},
        {L"Appearance", L"LogoX", L"36", L"41"},
        {L"Appearance", L"LogoY", L"84", L"-42"},
        {L"Appearance", L"LogoWidth", L"360", L"343"},
        {L"Appearance", L"LogoHeight", L"115", L"144"},
        {L"Update", L"BaseUrl", kPrimaryUpdateBaseUrl, L"https://a.example/cliente/"},
        {L"Update", L"Manifest", L"manifest.txt", L"lista.txt"},
        {L"Update", L"AutoUpdate", L"1", L"0"},
        {L"Update", L"ParallelDownloads", L"8", L"3"},
        {L"Game", L"MainExe", L"Main.exe", L"Jogo.exe"},
        {L"Registry", L"Root", L"HKCU", L"HKLM"},
        {L"Registry", L"Path", L"Software\\Halcyra\\Kelm\\Config", L"Software\\Teste\\Config"},
        {L"Registry", L"ResolutionValue", L"Resolution", L"Res"},
        {L"Registry", L"ResolutionAValue", L"ResolutionA", L"ResA"},
        {L"Registry", L"WindowModeValue", L"WindowMode", L"Modo"},
        {L"Registry", L"WidthValue", L"ScreenWidth", L"Largura"},
        {L"Registry", L"HeightValue", L"ScreenHeight", L"Altura"},
        {L"Registry", L"FullScreenValue", L"FullScreen", L"Cheia"},
        {L"Registry", L"WindowedAliasValue", L"Windowed", L"Janela"},
        {L"Registry", L"LoginIdValue", L"ID", L"Conta"},
        {L"Registry", L"ForceFullscreenWindow", L"1", L"0"},
        {L"Registry", L"ForceFullscreenTimeoutMs", L"15000", L"20000"},
        {L"Registry", L"WindowedModeData", L"1", L"7"},
        {L"Registry", L"FullScreenModeData", L"0", L"8"},
        {L"Registry", L"FullScreenFlagWindowedData", L"0", L"9"},
        {L"Registry", L"FullScreenFlagFullScreenData", L"1", L"10"},
        {L"Registry", L"Mirror64BitView", L"1", L"0"},
        {L"Registry", L"ResolutionMode", L"Index", L"Size"},
        {L"Registry", L"WriteCompatibilityValues", L"1", L"0"},
        {L"Game", L"ClientConfigFile", L"Data\\Local\\LauncherOption.ini", L"Data\\Opcoes.ini"},
        {L"Links", L"Site", kPrimarySiteUrl, L"https://a.example/inicio"},
        {L"Links", L"Discord", kPrimaryRankingUrl, L"https://a.example/classificacao"},
        {L"News", L"Url", kPrimaryNewsUrl, L"https://a.example/novidades.txt"},
        {L"News", L"MaxItems", L"5", L"3"},
        {L"Display", L"Width", L"1024", L"1600"},
        {L"Display", L"Height", L"768", L"900"},
        {L"Display", L"Windowed", L"1", L"0"},
        {L"Login", L"Remember", L"0", L"0"},
        {L"Login", L"UsernameProtected", L"", L""},
    };
    return keys;
}

// The record whose saved form is the table's last column.
LauncherConfig ChangedConfig() {
    LauncherConfig c;
    c.background = L"Imagens\\fundo.png";
    c.logo = L"Imagens\\marca.png";
    c.showLogo = false;
    c.showFallbackTitle = false;
    c.backgroundOpacity = 91;
    c.logoOpacity = 92;
    c.backgroundDarkness = 33;
    c.logoX = 41;
    c.logoY = -42;
    c.logoWidth = 343;
    c.logoHeight = 144;
    c.baseUrl = L"https://a.example/cliente/";
    c.manifest = L"lista.txt";
    c.autoUpdate = false;
    c.parallelDownloads = 3;
    c.mainExe = L"Jogo.exe";
    c.registryRoot = L"HKLM";
    c.registryPath = L"Software\\Teste\\Config";
    c.resolutionValue = L"Res";
    c.resolutionAValue = L"ResA";
    c.windowModeValue = L"Modo";
    c.widthValue = L"Largura";
    c.heightValue = L"Altura";
    c.fullScreenValue = L"Cheia";
    c.windowedAliasValue = L"Janela";
    c.loginIdValue = L"Conta";
    c.forceFullscreenWindow = false;
    c.forceFullscreenTimeoutMs = 20000;
    c.windowedModeData = 7;
    c.fullScreenModeData = 8;
    c.fullScreenFlagWindowedData = 9;
    c.fullScreenFlagFullScreenData = 10;
    c.mirror64BitView = false;
    c.resolutionMode = L"Size";
    c.writeCompatibilityValues = false;
    c.clientConfigFile = L"Data\\Opcoes.ini";
    c.site = L"https://a.example/inicio";
    c.discord = L"https://a.example/classificacao";
    c.newsUrl = L"https://a.example/novidades.txt";
    c.newsMaxItems = 3;
    c.width = 1600;
    c.height = 900;
    c.windowed = false;
    return c;
}

struct FileKey {
    std::wstring section;
    std::wstring key;
    std::wstring value;
    bool operator==(const FileKey&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FileKey& k) {
    return out << "[" << WideToUtf8(k.section) << "] " << WideToUtf8(k.key) << "=" << WideToUtf8(k.value);
}

// The keys of a settings file as it lies on disk, top to bottom.
std::vector<FileKey> KeysInFile(const std::string& text) {
    std::vector<FileKey> keys;
    std::wstring section;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            section = Utf8ToWide(line.substr(1, line.size() - 2));
            continue;
        }
        const std::size_t equals = line.find('=');
        keys.push_back(FileKey{section, Utf8ToWide(line.substr(0, equals)),
                               equals == std::string::npos ? L"" : Utf8ToWide(line.substr(equals + 1))});
    }
    return keys;
}

// A file written from nothing holds the sections in the order of their first write and each key
// under its section in the order written.
std::vector<FileKey> ExpectedFile(bool changed) {
    std::vector<std::wstring> sections;
    for (const SavedKey& k : SavedKeys()) {
        if (std::find(sections.begin(), sections.end(), k.section) == sections.end()) sections.push_back(k.section);
    }
    std::vector<FileKey> keys;
    for (const std::wstring& section : sections) {
        for (const SavedKey& k : SavedKeys()) {
            if (k.section == section) keys.push_back(FileKey{k.section, k.key, changed ? k.changedText : k.defaultText});
        }
    }
    return keys;
}

class SavedKeysTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::wstring ini = (dir / L"LauncherOption.ini").wstring();
};

TEST_F(SavedKeysTest, SavingTheDefaultsWritesExactlyTheListedKeys) {
    ASSERT_TRUE(SaveConfig(ini, LauncherConfig{}));
    EXPECT_EQ(KeysInFile(test::ReadFileBytes(ini)), ExpectedFile(false));
}

TEST_F(SavedKeysTest, EveryFieldIsSavedUnderItsOwnKey) {
    ASSERT_TRUE(SaveConfig(ini, ChangedConfig()));
    EXPECT_EQ(KeysInFile(test::ReadFileBytes(ini)), ExpectedFile(true));
}

TEST_F(SavedKeysTest, EveryListedKeyIsLoadedIntoItsField) {
    std::string text;
    std::wstring section;
    for (const FileKey& k : ExpectedFile(true)) {
        if (k.section != section) text.append("[").append(WideToUtf8(k.section)).append("]\r\n");
        section = k.section;
        text.append(WideToUtf8(k.key)).append("=").append(WideToUtf8(k.value)).append("\r\n");
    }
    test::WriteFileBytes(ini, text);
    EXPECT_EQ(LoadConfig(ini), ChangedConfig());
}

}  // namespace
}  // namespace quorvel
