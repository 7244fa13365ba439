#include "app/launcher_config.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

class LauncherConfigTest : public ::testing::Test {
protected:
    TempDir dir;
    std::wstring ini = (dir / L"LauncherOption.ini").wstring();

    void WriteIni(const std::string& text) { WriteFileBytes(ini, text); }
    std::string IniText() const { return ReadFileBytes(ini); }
};

TEST_F(LauncherConfigTest, NoFileGivesDefaultsAndCreatesNothing) {
    const LauncherConfig loaded = LoadConfig(ini);
    EXPECT_EQ(loaded, LauncherConfig{});
    EXPECT_FALSE(fs::exists(ini));
}

TEST_F(LauncherConfigTest, DefaultsAreTheDocumentedValues) {
    const LauncherConfig config;
    EXPECT_EQ(config.baseUrl, kPrimaryUpdateBaseUrl);
    EXPECT_EQ(config.newsUrl, kPrimaryNewsUrl);
    EXPECT_EQ(config.site, kPrimarySiteUrl);
    EXPECT_EQ(config.discord, kPrimaryRankingUrl);
    EXPECT_EQ(config.registryPath, L"Software\\Halcyra\\Kelm\\Config");
    EXPECT_EQ(config.clientConfigFile, L"Data\\Local\\LauncherOption.ini");
    EXPECT_EQ(config.forceFullscreenTimeoutMs, 15000);
    EXPECT_EQ(config.backgroundDarkness, 18);
    EXPECT_TRUE(config.windowed);
    EXPECT_FALSE(config.rememberLogin);
    EXPECT_TRUE(config.autoUpdate);
}

TEST_F(LauncherConfigTest, BuiltInAddressesAreHttpsOnTwoHosts) {
    // Any host an operator builds with (QUORVEL_PRIMARY_ORIGIN and QUORVEL_FALLBACK_ORIGIN).
    const std::wregex origin(LR"(^https://[A-Za-z0-9.-]+(:[0-9]+)?/)");
    for (const wchar_t* url : {kPrimaryUpdateBaseUrl, kPrimarySiteUrl, kPrimaryRankingUrl, kPrimaryNewsUrl,
                               kFallbackUpdateBaseUrl, kFallbackSiteUrl, kFallbackRankingUrl, kFallbackNewsUrl}) {
        EXPECT_TRUE(std::regex_search(url, origin)) << url;
    }
    EXPECT_STRNE(kPrimaryUpdateBaseUrl, kFallbackUpdateBaseUrl);
}

struct ClampCase {
    const char* line;
    int timeoutMs;
    int maxItems;
};

TEST_F(LauncherConfigTest, BoundedSettingsAreClampedAndSavedClamped) {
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

    WriteIni("[Registry]\nForceFullscreenTimeoutMs=500\n[News]\nMaxItems=9\n");
    SaveConfig(ini, LoadConfig(ini));
    EXPECT_EQ(ReadIniInt(ini, L"Registry", L"ForceFullscreenTimeoutMs", 0), 1000);
    EXPECT_EQ(ReadIniInt(ini, L"News", L"MaxItems", 0), 5);
}

TEST_F(LauncherConfigTest, NonZeroBoolLoadsTrueAndSavesAsOne) {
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

TEST_F(LauncherConfigTest, PresentButEmptyStringLoadsEmptyNotDefault) {
    WriteIni("[Registry]\nLoginIdValue=\n");
    EXPECT_EQ(LoadConfig(ini).loginIdValue, L"");
}

TEST_F(LauncherConfigTest, LongValueIsCutTo4095Characters) {
    const std::string longValue(5000, 'x');
    WriteIni("[Update]\nBaseUrl=" + longValue + "\n");
    EXPECT_EQ(LoadConfig(ini).baseUrl, std::wstring(4095, L'x'));
}

TEST_F(LauncherConfigTest, ValuesRoundTripThroughSaveAndLoad) {
    LauncherConfig config;
    config.baseUrl = L"https://atualiza\u00E7\u00E3o.example/cliente/";
    config.registryRoot = L"HKLM";
    config.width = 1600;
    config.height = 900;
    config.windowed = false;
    config.windowedModeData = -1;
    config.logoX = -20;
    SaveConfig(ini, config);
    EXPECT_EQ(LoadConfig(ini), config);
}

TEST_F(LauncherConfigTest, DefaultSaveIntoNewFileWrites44KeysInSectionOrder) {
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
    EXPECT_EQ(keys, 44);
    EXPECT_EQ(sections, (std::vector<std::string>{"[Appearance]", "[Update]", "[Game]", "[Registry]", "[Links]",
                                                  "[News]", "[Display]", "[Login]"}));
    EXPECT_EQ(mainExeFollower, "ClientConfigFile");
    EXPECT_NE(text.find("UsernameProtected=\r\n"), std::string::npos);
}

TEST_F(LauncherConfigTest, UnknownKeysAndSectionsSurviveASave) {
    WriteIni("[Servidor]\nNome=Quorvel\n[Update]\nCanal=beta\nBaseUrl=https://old.example/\n");
    LauncherConfig config = LoadConfig(ini);
    config.baseUrl = L"https://new.example/";
    SaveConfig(ini, config);
    EXPECT_EQ(ReadIniString(ini, L"Servidor", L"Nome", L""), L"Quorvel");
    EXPECT_EQ(ReadIniString(ini, L"Update", L"Canal", L""), L"beta");
    EXPECT_EQ(ReadIniString(ini, L"Update", L"BaseUrl", L""), L"https://new.example/");
}

TEST_F(LauncherConfigTest, RememberedLoginRoundTripsAndNeverAppearsInClearText) {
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

TEST_F(LauncherConfigTest, DamagedProtectedLoginLoadsEmptyWithRememberOn) {
    for (const char* stored : {"isto-nao-e-base64!", "AAAAAAAAAAAAAAAAAAAAAAAA"}) {
        WriteIni(std::string("[Login]\nRemember=1\nUsernameProtected=") + stored + "\n");
        const LauncherConfig config = LoadConfig(ini);
        EXPECT_TRUE(config.rememberLogin) << stored;
        EXPECT_EQ(config.username, L"") << stored;
        SaveConfig(ini, config);
        EXPECT_EQ(ReadIniString(ini, L"Login", L"UsernameProtected", L"?"), L"") << stored;
    }
}

TEST_F(LauncherConfigTest, RememberOffIgnoresStoredNameAndSaveErasesIt) {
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
