// The packages as Windows sees them: the exes' version resources read back with the version API,
// the example settings file loaded with the launcher's own LoadConfig. The package is unpacked
// by DistRelease.MakePackages (dist_test.sh) into QUORVEL_DIST_TEST_DIR.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings_file.h"
#include "example_settings.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

const fs::path kDistDir = QUORVEL_DIST_TEST_DIR;
const fs::path kLauncherDir = kDistDir / "unpacked" / "launcher";

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// The repository's version, from the one file that holds it.
std::string RepositoryVersion() { return FirstLine(fs::path(QUORVEL_SOURCE_DIR) / "VERSION"); }

class VersionResource {
public:
    explicit VersionResource(const fs::path& exe) {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
        if (size == 0) return;
        data_.resize(size);
        if (!GetFileVersionInfoW(exe.c_str(), 0, size, data_.data())) data_.clear();
    }

    bool present() const { return !data_.empty(); }

    const VS_FIXEDFILEINFO* Fixed() const {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(data_.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) return nullptr;
        return static_cast<const VS_FIXEDFILEINFO*>(value);
    }

    std::vector<std::pair<WORD, WORD>> Translations() const {
        void* value = nullptr;
        UINT length = 0;
        std::vector<std::pair<WORD, WORD>> result;
        if (!VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &value, &length)) return result;
        const WORD* words = static_cast<const WORD*>(value);
        for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) result.emplace_back(words[i], words[i + 1]);
        return result;
    }

    // The text of `name` in the block of `translation`, or "<missing>".
    std::string String(const std::wstring& translation, const std::wstring& name) const {
        void* value = nullptr;
        UINT length = 0;
        const std::wstring query = L"\\StringFileInfo\\" + translation + L"\\" + name;
        if (!VerQueryValueW(data_.data(), query.c_str(), &value, &length)) return "<missing>";
        return WideToUtf8(static_cast<const wchar_t*>(value));
    }

private:
    std::vector<unsigned char> data_;
};

struct PackagedExe {
    fs::path file;
    const char* productName;
    const char* description;
    const char* originalName;
    const char* internalName;
};

TEST(DistPackage, VersionResourcesMatchTheRepository) {
    const std::string version = RepositoryVersion();
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch), 3) << version;
    const std::string commit = FirstLine(kDistDir / "expected-commit");
    ASSERT_FALSE(commit.empty());

    const PackagedExe exes[] = {
        {kLauncherDir / "QuorvelLauncher.exe", "Quorvel Launcher", "Quorvel Launcher", "QuorvelLauncher.exe",
         "QuorvelLauncher"},
        {kDistDir / "unpacked" / "tool-win32" / "quorvel-manifest.exe", "Quorvel Launcher", "Quorvel update site tool",
         "quorvel-manifest.exe", "quorvel-manifest"},
    };
    for (const PackagedExe& exe : exes) {
        SCOPED_TRACE(exe.originalName);
        const VersionResource resource(exe.file);
        ASSERT_TRUE(resource.present()) << "no version resource";
        const VS_FIXEDFILEINFO* fixed = resource.Fixed();
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
        EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
        EXPECT_EQ(fixed->dwProductVersionMS, (major << 16) | minor);
        EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

        // Explorer finds the strings through the translation table: Brazilian Portuguese, Unicode.
        const auto translations = resource.Translations();
        ASSERT_EQ(translations.size(), 1u);
        EXPECT_EQ(translations[0].first, 0x0416);
        EXPECT_EQ(translations[0].second, 1200);
        const std::wstring block = L"041604B0";
        const std::pair<const wchar_t*, std::string> strings[] = {
            {L"FileVersion", version},
            {L"ProductName", exe.productName},
            {L"FileDescription", exe.description},
            {L"OriginalFilename", exe.originalName},
            {L"InternalName", exe.internalName},
        };
        for (const auto& [name, expected] : strings) {
            EXPECT_EQ(resource.String(block, name), expected) << WideToUtf8(name);
        }
        // The commit the exe came from; a build from changed files says so after the hash.
        const std::string built = resource.String(block, L"Commit");
        EXPECT_TRUE(built == commit || built == commit + "-modified")
            << built << " vs " << commit << " (a build older than the last commit: make build)";
        EXPECT_EQ(resource.String(block, L"Comments"), "Commit " + built);
        const std::string product = resource.String(block, L"ProductVersion");
        const std::string expectedProduct = version + "+" + commit.substr(0, 12);
        EXPECT_TRUE(product == expectedProduct || product == expectedProduct + "-modified")
            << product << " vs " << expectedProduct;
    }
}

// Sections and keys of a settings file in file order, "Section/Key=value".
std::vector<std::string> IniEntries(const fs::path& file) {
    std::vector<std::string> entries;
    std::vector<wchar_t> buffer(1 << 16);
    const DWORD namesLength = GetPrivateProfileSectionNamesW(buffer.data(), static_cast<DWORD>(buffer.size()),
                                                             file.c_str());
    std::vector<std::wstring> sections;
    for (const wchar_t* p = buffer.data(); p < buffer.data() + namesLength && *p; p += wcslen(p) + 1) {
        sections.emplace_back(p);
    }
    for (const std::wstring& section : sections) {
        const DWORD length = GetPrivateProfileSectionW(section.c_str(), buffer.data(),
                                                       static_cast<DWORD>(buffer.size()), file.c_str());
        for (const wchar_t* p = buffer.data(); p < buffer.data() + length && *p; p += wcslen(p) + 1) {
            entries.push_back(WideToUtf8(section) + "/" + WideToUtf8(p));
        }
    }
    return entries;
}

TEST(DistPackage, ExampleSettingsLoadAsTheLaunchersDefaults) {
    const fs::path example = kLauncherDir / "LauncherOption.ini.example";
    ASSERT_TRUE(fs::is_regular_file(example));
    EXPECT_EQ(LoadConfig(example.wstring()), LauncherConfig{});
}

TEST(DistPackage, ExampleSettingsHoldEveryKeyTheLauncherSavesExceptThePlayersLogin) {
    test::TempDir dir;
    const fs::path saved = dir / L"LauncherOption.ini";
    SaveConfig(saved.wstring(), LauncherConfig{});
    std::vector<std::string> expected;
    for (const std::string& entry : IniEntries(saved)) {
        if (entry.rfind("Login/", 0) != 0) expected.push_back(entry);
    }
    ASSERT_GT(expected.size(), 40u);
    EXPECT_EQ(IniEntries(kLauncherDir / "LauncherOption.ini.example"), expected);
}

TEST(DistPackage, EveryExampleSettingHasACommentAbove) {
    std::ifstream in(kLauncherDir / "LauncherOption.ini.example", std::ios::binary);
    std::string line;
    std::string previous;
    int settings = 0;
    while (std::getline(in, line)) {
        ASSERT_TRUE(!line.empty() && line.back() == '\r') << "not a CR LF line: " << line;
        line.pop_back();
        if (!line.empty() && line[0] != ';' && line[0] != '[') {
            ++settings;
            EXPECT_TRUE(!previous.empty() && previous[0] == ';') << "no comment above " << line;
        }
        previous = line;
    }
    EXPECT_GT(settings, 40);
}

TEST(ExampleSettings, EveryKeyTheLauncherSavesHasAComment) {
    test::TempDir dir;
    dist::ExampleSettings example;
    std::wstring error;
    ASSERT_TRUE(dist::BuildExampleSettings((dir / L"defaults.ini").wstring(), "9.8.7", example, error))
        << WideToUtf8(error);
    for (const std::wstring& key : example.undocumentedKeys) ADD_FAILURE() << "no comment for " << WideToUtf8(key);
    EXPECT_NE(example.text.find("Quorvel Launcher 9.8.7"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / L"defaults.ini")) << "the scratch file stays behind";
}

TEST(ExampleSettings, AScratchFileThatCannotBeWrittenIsAnErrorAndNoResult) {
    test::TempDir dir;
    dist::ExampleSettings example;
    example.text = "unchanged";
    std::wstring error;
    EXPECT_FALSE(dist::BuildExampleSettings((dir / L"missing-folder" / L"defaults.ini").wstring(), "1.0.0",
                                            example, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(example.text, "unchanged");
}

}  // namespace
}  // namespace quorvel
