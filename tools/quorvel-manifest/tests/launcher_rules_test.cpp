// Both builds of the tool must read a manifest exactly as the launcher does; on Linux that rests
// on the launcher's parser compiled natively and on the copy of Windows' full-path rules.
#include "launcher_rules.h"

#include "tool_fixture.h"
#include "util/text.h"
#include "windows_names.h"

#include <gtest/gtest.h>

namespace quorvel::tool {
namespace {

std::string Line(const std::string& path) { return path + "|3|" + test::kAbcDigest + "\n"; }

TEST(ParseAsLauncher, AcceptsWhatTheLauncherAccepts) {
    for (const char* path : {"Main.exe", "./Main.exe", "Data//x.bmd", "Data\\x.bmd", "Dados/caf\xC3\xA9.txt",
                             "Data/Local/Text File.bmd", "a/.b/c", "console"}) {
        ManifestEntries entries;
        std::wstring error;
        ASSERT_TRUE(ParseAsLauncher(Line(path), {}, entries, error)) << path;
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].path, Utf8ToWide(path));
    }
}

TEST(ParseAsLauncher, RefusesUnsafePathsAndPathsThatWindowsFoldsOutOfTheClient) {
    for (const char* path : {"Data/../Main.exe", "/Main.exe", "\\Main.exe", "C:Main.exe", "C:\\Main.exe", "",
                             "Data/CON", "Data/nul.txt", "a/.../b", "...", "x/CONIN$", "bad\xC3(", "Data:x",
                             "Main.exe::$DATA", "COM\xC2\xB9", "Data/lpt\xC2\xB3.txt", "Data/", "Data/.",
                             "Data/x. /.", "Data/...", "tab\there"}) {
        ManifestEntries entries;
        std::wstring error;
        EXPECT_FALSE(ParseAsLauncher(Line(path), {}, entries, error)) << path;
        EXPECT_EQ(error.rfind(L"Caminho inseguro no manifesto: ", 0), 0u) << path;
    }
}

// Windows counts a character above U+FFFF as two; the Linux build must count as Windows does.
TEST(ParseAsLauncher, MeasuresAPathInWindowsUnits) {
    std::string path;
    for (int i = 0; i < 16384; ++i) path += "\xF0\x9F\x98\x80";  // U+1F600, 32,768 units in all
    ManifestEntries entries;
    std::wstring error;
    EXPECT_FALSE(ParseAsLauncher(Line(path), {}, entries, error));
    EXPECT_EQ(error.rfind(L"Caminho inseguro no manifesto: ", 0), 0u);
}

TEST(LauncherFileUrl, EncodesAsTheLauncherRequests) {
    EXPECT_EQ(LauncherFileUrl(L"https://localhost:8443/update", L"Data\\Local\\Text File.bmd"),
              L"https://localhost:8443/update/Data/Local/Text%20File.bmd");
    EXPECT_EQ(LauncherFileUrl(L"https://localhost/update/", Utf8ToWide("/Dados/caf\xC3\xA9+1.txt")),
              L"https://localhost/update/Dados/caf%C3%A9%2B1.txt");
}

TEST(LocalPath, ReadsBothSeparatorsAsTheLauncherDoes) {
    test::ScratchFolder client;
    const auto file = client.Write("Data/Local/x.bmd", "abc");
    EXPECT_TRUE(std::filesystem::equivalent(LocalPath(client.path(), L"Data\\Local\\x.bmd"), file));
    EXPECT_TRUE(std::filesystem::equivalent(LocalPath(client.path(), L"Data/Local//x.bmd"), file));
}

// Two spellings of one file with the same contents: the launcher reads one entry, the tool's
// name checks still see both lines.
TEST(ListedPaths, GivesEveryFileLineAsWrittenForTheNameChecks) {
    const std::string manifest =
        "\xEF\xBB\xBF# header\r\n\n" + Line("Data/\xCE\x86.bin") + Line("Data/\xCE\xAC.bin") + Line("Main.exe");
    ManifestEntries entries;
    std::wstring error;
    ASSERT_TRUE(ParseAsLauncher(manifest, {}, entries, error)) << WideToUtf8(error);
    EXPECT_EQ(entries.size(), 2u);
    const std::vector<std::string> paths = ListedPaths(manifest);
    EXPECT_EQ(paths, (std::vector<std::string>{"Data/\xCE\x86.bin", "Data/\xCE\xAC.bin", "Main.exe"}));
    EXPECT_EQ(FindNameClashes(paths).size(), 1u);
}

// The run's own names are refused as Windows compares them, with the launcher's message.
TEST(ParseAsLauncher, RefusesNamesTheRunWritesBesideFiles) {
    for (const char* path : {"Data/x.bmd.quorvel.tmp", "Main.exe.QUORVEL.OLD", "Data/x.pak.Quorvel-Chunks",
                             "Data/x.bmd.quorvel.tmp. "}) {
        ManifestEntries entries;
        std::wstring error;
        EXPECT_FALSE(ParseAsLauncher(Line(path), {}, entries, error)) << path;
        EXPECT_EQ(error, L"Nome reservado ao launcher no manifesto: " + Utf8ToWide(path) + L" (linha 1)") << path;
    }
    // The name as written (generate refuses a trailing dot or blank on its own).
    for (const char* path : {"Data/x.bmd.quorvel.tmp", "Main.exe.QUORVEL.OLD", "Data/x.pak.Quorvel-Chunks"}) {
        EXPECT_FALSE(ReservedSuffixOf(path).empty()) << path;
    }
    EXPECT_TRUE(IsChunkIndexName("Data/x.pak.QUORVEL-CHUNKS"));
    EXPECT_FALSE(IsChunkIndexName("Data/x.pak.quorvel.tmp"));
    EXPECT_TRUE(ReservedSuffixOf("Data/x.quorvel.tmp.bmd").empty());
}

}  // namespace
}  // namespace quorvel::tool
