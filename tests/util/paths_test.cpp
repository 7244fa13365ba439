#include "util/paths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(ExecutableDirectory, IsTheFolderOfThisExeWithoutTrailingSeparator) {
    wchar_t name[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, name, MAX_PATH), 0u);
    const fs::path dir = ExecutableDirectory();
    EXPECT_EQ(dir, fs::path(name).parent_path());
    const std::wstring text = dir.wstring();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), L'\\');
    EXPECT_TRUE(fs::exists(dir / fs::path(name).filename()));
}

TEST(IsRegularFile, OnlyRegularFilesCount) {
    TempDir dir;
    test::WriteFileBytes(dir / L"Main.exe", "MZ");
    EXPECT_TRUE(IsRegularFile(dir / L"Main.exe"));
    EXPECT_FALSE(IsRegularFile(dir.path()));
    EXPECT_FALSE(IsRegularFile(dir / L"missing.exe"));
    EXPECT_FALSE(IsRegularFile(fs::path()));
}

TEST(EnsureParentDirectory, BareNameTouchesNothing) {
    TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_TRUE(EnsureParentDirectory(L"bare.txt"));
    EXPECT_TRUE(fs::is_empty(dir.path()));
    fs::current_path(before);
}

TEST(EnsureParentDirectory, ExistingParentIsEnoughEvenWhenItIsAFile) {
    TempDir dir;
    EXPECT_TRUE(EnsureParentDirectory(dir / L"file.txt"));
    test::WriteFileBytes(dir / L"plain", "x");
    EXPECT_TRUE(EnsureParentDirectory(dir / L"plain" / L"file.txt"));
    EXPECT_TRUE(fs::is_regular_file(dir / L"plain"));
}

TEST(EnsureParentDirectory, CreatesThreeMissingLevels) {
    TempDir dir;
    const fs::path file = dir / L"a" / L"b\u00E7" / L"c d" / L"file.bin";
    EXPECT_TRUE(EnsureParentDirectory(file));
    EXPECT_TRUE(fs::is_directory(dir / L"a" / L"b\u00E7" / L"c d"));
    EXPECT_FALSE(fs::exists(file));
}

TEST(EnsureParentDirectory, RelativePathResolvesAgainstWorkingDirectory) {
    TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_TRUE(EnsureParentDirectory(L"Data\\Local\\x.ini"));
    fs::current_path(before);
    EXPECT_TRUE(fs::is_directory(dir / L"Data" / L"Local"));
}

TEST(EnsureParentDirectory, FailsBelowAPlainFile) {
    TempDir dir;
    test::WriteFileBytes(dir / L"plain", "x");
    EXPECT_FALSE(EnsureParentDirectory(dir / L"plain" / L"sub" / L"file.txt"));
}

}  // namespace
}  // namespace quorvel
