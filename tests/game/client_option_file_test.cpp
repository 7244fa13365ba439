#include "game/client_option_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/handles.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

std::wstring IniValue(const fs::path& file, const wchar_t* section, const wchar_t* key) {
    wchar_t buffer[256] = {};
    GetPrivateProfileStringW(section, key, L"<ausente>", buffer, 256, file.c_str());
    return buffer;
}

struct ScreenCase {
    bool windowed;
    int width;
    int height;
    const char* text;
};

TEST(ClientOptionFile, WritesTheSixScreenKeysAndMakesTheMissingFolders) {
    const std::vector<ScreenCase> cases = {
        {true, 1280, 720,
         "[Screen]\r\nWidth=1280\r\nHeight=720\r\nWindowMode=1\r\nWindowed=1\r\nFullScreen=0\r\nScreenMode=1\r\n"},
        {false, 1920, 1080,
         "[Screen]\r\nWidth=1920\r\nHeight=1080\r\nWindowMode=0\r\nWindowed=0\r\nFullScreen=1\r\nScreenMode=0\r\n"},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir base;
        LauncherConfig config;
        config.windowed = c.windowed;
        config.width = c.width;
        config.height = c.height;
        // The registry's data numbers do not apply to this file.
        config.windowedModeData = 7;
        config.fullScreenFlagFullScreenData = -1;
        ASSERT_FALSE(fs::exists(base / L"Data"));

        EXPECT_TRUE(WriteClientOptionFile(base.path(), config));
        const fs::path file = base / L"Data" / L"Local" / L"LauncherOption.ini";
        ASSERT_TRUE(fs::is_regular_file(file));
        EXPECT_EQ(ReadFileBytes(file), c.text);
    }
}

TEST(ClientOptionFile, AbsolutePathStandsByItself) {
    TempDir base;
    TempDir elsewhere;
    LauncherConfig config;
    config.width = 800;
    config.height = 600;
    const fs::path file = elsewhere / L"cliente" / L"opcoes.ini";
    config.clientConfigFile = file.wstring();

    EXPECT_TRUE(WriteClientOptionFile(base.path(), config));
    EXPECT_EQ(IniValue(file, L"Screen", L"Width"), L"800");
    EXPECT_EQ(IniValue(file, L"Screen", L"Height"), L"600");
    EXPECT_TRUE(fs::is_empty(base.path()));
}

TEST(ClientOptionFile, LeavesOtherKeysAndSectionsAsTheyWere) {
    TempDir base;
    const fs::path file = base / L"Data" / L"Local" / L"LauncherOption.ini";
    WriteFileBytes(file,
                   "[Geral]\r\nIdioma=pt\r\nWidth=333\r\n"
                   "[Screen]\r\nGamma=3\r\nWidth=640\r\nScreenMode=9\r\n"
                   "[Som]\r\nVolume=80\r\n");
    LauncherConfig config;
    config.windowed = false;
    config.width = 1366;
    config.height = 768;

    EXPECT_TRUE(WriteClientOptionFile(base.path(), config));
    EXPECT_EQ(IniValue(file, L"Geral", L"Idioma"), L"pt");
    EXPECT_EQ(IniValue(file, L"Geral", L"Width"), L"333");
    EXPECT_EQ(IniValue(file, L"Som", L"Volume"), L"80");
    EXPECT_EQ(IniValue(file, L"Screen", L"Gamma"), L"3");
    EXPECT_EQ(IniValue(file, L"Screen", L"Width"), L"1366");
    EXPECT_EQ(IniValue(file, L"Screen", L"Height"), L"768");
    EXPECT_EQ(IniValue(file, L"Screen", L"ScreenMode"), L"0");
    EXPECT_EQ(IniValue(file, L"Screen", L"FullScreen"), L"1");
    const std::string text = ReadFileBytes(file);
    EXPECT_LT(text.find("[Geral]"), text.find("[Screen]"));
    EXPECT_LT(text.find("[Screen]"), text.find("[Som]"));
}

TEST(ClientOptionFile, FolderThatCannotBeMadeWritesNothing) {
    TempDir base;
    WriteFileBytes(base / L"Data", "um arquivo, nao uma pasta");
    LauncherConfig config;

    EXPECT_FALSE(WriteClientOptionFile(base.path(), config));
    EXPECT_EQ(ReadFileBytes(base / L"Data"), "um arquivo, nao uma pasta");
}

TEST(ClientOptionFile, FileThatCannotBeWrittenGivesFalseAndIsLeftAlone) {
    TempDir base;
    const fs::path file = base / L"opcoes.ini";
    WriteFileBytes(file, "[Screen]\r\nWidth=640\r\n");
    // Held open without sharing, as a running game client might hold it.
    UniqueFile held(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    LauncherConfig config;
    config.clientConfigFile = L"opcoes.ini";

    const bool written = WriteClientOptionFile(base.path(), config);
    held.reset();
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFileBytes(file), "[Screen]\r\nWidth=640\r\n");
}

// The profile functions would send a bare file name to the Windows folder; it lands below the
// working directory instead, where its folder check looked.
TEST(ClientOptionFile, BareFileNameWithoutBaseLandsInTheWorkingDirectory) {
    TempDir base;
    const fs::path previous = fs::current_path();
    fs::current_path(base.path());
    LauncherConfig config;
    const std::wstring name = L"quorvel-opcoes-" + std::to_wstring(GetCurrentProcessId()) + L".ini";
    config.clientConfigFile = name;

    const bool written = WriteClientOptionFile(fs::path(), config);
    fs::current_path(previous);
    EXPECT_TRUE(written);
    EXPECT_TRUE(fs::is_regular_file(base / name));
}

}  // namespace
}  // namespace quorvel
