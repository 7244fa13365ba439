// The tool's copy of Windows' full-path rules. The table holds what GetFullPathNameW answers (as
// Wine runs it); the Windows build checks the table and a sweep of short paths against the real
// call, so the Linux build applies the same containment rule as the launcher.
#include "windows_full_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvel::tool {
namespace {

struct FullPathCase {
    const wchar_t* path;
    const wchar_t* full;
};

const FullPathCase kCases[] = {
    {L"C:\\Q\\a", L"C:\\Q\\a"},
    {L"c:/q//a", L"c:\\q\\a"},
    {L"C:\\Q\\a.\\b", L"C:\\Q\\a\\b"},          // a folder name loses one trailing dot
    {L"C:\\Q\\a..\\b", L"C:\\Q\\a.\\b"},
    {L"C:\\Q\\...\\b", L"C:\\Q\\..\\b"},         // and "..." is left as ".."
    {L"C:\\Q\\a\\...", L"C:\\Q\\a\\"},           // trailing dots and spaces go
    {L"C:\\Q\\a\\.. ", L"C:\\Q\\a\\"},
    {L"C:\\Q\\a\\ ..", L"C:\\Q\\a\\"},
    {L"C:\\Q\\a\\b. ", L"C:\\Q\\a\\b"},
    {L"C:\\Q\\a. .\\b", L"C:\\Q\\a. \\b"},
    {L"C:\\Q\\a /b", L"C:\\Q\\a \\b"},
    {L"C:\\Q\\a\\.\\.\\b", L"C:\\Q\\a\\b"},
    {L"C:\\Q\\a\\.", L"C:\\Q\\a"},
    {L"C:\\Q\\a\\..", L"C:\\Q"},
    {L"C:\\Q\\..", L"C:\\"},
    {L"C:\\Q\\a\\b\\..\\..\\..", L"C:\\"},
    {L"C:\\Q\\a\\..b", L"C:\\Q\\a\\..b"},
    {L"C:\\Q\\a\\b.\\", L"C:\\Q\\a\\b\\"},
    {L"C:\\Q\\a:b", L"C:\\Q\\a:b"},
    {L"C:\\Q\\x:", L"C:\\Q\\x:"},
    {L"C:\\Q\\CON", L"\\\\.\\CON"},               // a device in the last element
    {L"C:\\Q\\x\\nul.txt", L"\\\\.\\nul"},
    {L"C:\\Q\\x\\nul:.txt", L"\\\\.\\nul"},
    {L"C:\\Q\\aux .txt", L"\\\\.\\aux"},
    {L"C:\\Q\\a\\com1 .x", L"\\\\.\\com1"},
    {L"C:\\Q\\nul:", L"\\\\.\\nul"},
    {L"C:\\Q\\CONIN$.txt", L"\\\\.\\CONIN$"},
    {L"C:\\Q\\conout$", L"\\\\.\\conout$"},
    {L"C:\\Q\\com0", L"C:\\Q\\com0"},
    {L"C:\\Q\\clock$", L"C:\\Q\\clock$"},
    {L"C:\\Q\\con\\x", L"C:\\Q\\con\\x"},         // not in the middle
    {L"C:\\Q\\nul:a", L"\\\\.\\nul"},
    {L"C:\\Q\\nul :", L"\\\\.\\nul"},
    {L"C:\\Q\\:nul", L"C:\\Q\\:nul"},
    {L"C:\\Q\\ nul", L"C:\\Q\\ nul"},
    {L"C:\\Q\\nul\\.", L"C:\\Q\\nul"},         // the device test reads the path as written
    {L"C:\\Q\\a\\..\\nul", L"\\\\.\\nul"},
};

TEST(WindowsFullPathName, FollowsWindowsRules) {
    for (const FullPathCase& c : kCases) EXPECT_EQ(WindowsFullPathName(c.path), c.full) << c.path;
}

TEST(WindowsFullPathName, FailsForPathsThatAreNotDriveAbsolute) {
    for (const wchar_t* path : {L"", L"relative\\x", L"\\rooted", L"C:drive-relative", L"\\\\server\\share\\x"}) {
        EXPECT_EQ(WindowsFullPathName(path), L"") << path;
    }
}

// The system reads a zero-terminated name, so a U+0000 ends it wherever it stands.
std::wstring WithNul(const wchar_t* before, const wchar_t* after) { return before + std::wstring(1, L'\0') + after; }

const std::vector<std::wstring> kNulPaths = {WithNul(L"C:\\Q\\Main.exe", L""),
                                             WithNul(L"C:\\Q\\Main.exe", L".quorvel.tmp"),
                                             WithNul(L"C:\\Q\\a", L"\\..\\..\\x"), WithNul(L"C:\\Q\\", L"nul"),
                                             WithNul(L"C:\\Q\\x.", L".")};

TEST(WindowsFullPathName, ReadsAPathOnlyUpToItsFirstNul) {
    EXPECT_EQ(WindowsFullPathName(kNulPaths[0]), L"C:\\Q\\Main.exe");
    EXPECT_EQ(WindowsFullPathName(kNulPaths[1]), L"C:\\Q\\Main.exe");
    EXPECT_EQ(WindowsFullPathName(kNulPaths[2]), L"C:\\Q\\a");
    EXPECT_EQ(WindowsFullPathName(kNulPaths[3]), L"C:\\Q\\");
    EXPECT_EQ(WindowsFullPathName(kNulPaths[4]), L"C:\\Q\\x");
}

// Paths far longer than any real one, such as a line of many "./", still fold as the short ones.
std::vector<std::pair<std::wstring, std::wstring>> LongPaths() {
    std::wstring dots;
    std::wstring parents = L"C:\\Q";
    // Within the 32,767 characters the system takes.
    for (int i = 0; i < 10000; ++i) dots += L"./";
    for (int i = 0; i < 3000; ++i) parents += L"\\a";
    for (int i = 0; i < 3000; ++i) parents += L"\\..";
    return {{L"C:\\Q\\" + dots + L"x", L"C:\\Q\\x"}, {L"C:\\Q\\" + dots, L"C:\\Q\\"},
            {parents + L"\\x", L"C:\\Q\\x"}};
}

TEST(WindowsFullPathName, FoldsVeryLongPaths) {
    for (const auto& [path, full] : LongPaths()) EXPECT_EQ(WindowsFullPathName(path), full) << path.size();
}

#ifdef _WIN32
std::wstring SystemFullPathName(const std::wstring& path) {
    wchar_t buffer[4096];
    const DWORD length = GetFullPathNameW(path.c_str(), 4096, buffer, nullptr);
    return length == 0 || length >= 4096 ? std::wstring() : std::wstring(buffer, length);
}

TEST(WindowsFullPathName, TableIsWhatTheSystemAnswers) {
    for (const FullPathCase& c : kCases) EXPECT_EQ(SystemFullPathName(c.path), c.full) << c.path;
}

TEST(WindowsFullPathName, NulAndLongPathsAreWhatTheSystemAnswers) {
    for (const std::wstring& path : kNulPaths) {
        EXPECT_EQ(WindowsFullPathName(path), SystemFullPathName(path)) << testing::PrintToString(path);
    }
    for (const auto& [path, full] : LongPaths()) EXPECT_EQ(SystemFullPathName(path), full) << path.size();
}

// Every path of up to five pieces below a client folder, each piece one of the spellings that
// Windows folds.
TEST(WindowsFullPathName, AgreesWithTheSystemOnEveryShortPath) {
    const std::vector<std::wstring> pieces = {L"a",   L".",  L" ",   L"\\",   L"/",     L":",
                                              L"nul", L"..", L"...", L"com1", L"CONIN$"};
    std::vector<std::size_t> index;
    int mismatches = 0;
    for (std::size_t length = 1; length <= 5; ++length) {
        index.assign(length, 0);
        while (true) {
            std::wstring path = L"C:\\Jogos\\Quorvel\\";
            for (const std::size_t i : index) path += pieces[i];
            const std::wstring expected = SystemFullPathName(path);
            if (WindowsFullPathName(path) != expected && ++mismatches <= 10) {
                ADD_FAILURE() << "path [" << testing::PrintToString(path) << "]: system ["
                              << testing::PrintToString(expected) << "], copy ["
                              << testing::PrintToString(WindowsFullPathName(path)) << "]";
            }
            std::size_t k = 0;
            while (k < length && ++index[k] == pieces.size()) index[k++] = 0;
            if (k == length) break;
        }
    }
    EXPECT_EQ(mismatches, 0);
}
#endif

}  // namespace
}  // namespace quorvel::tool
