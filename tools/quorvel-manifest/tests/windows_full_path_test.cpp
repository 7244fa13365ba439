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

#ifdef _WIN32
std::wstring SystemFullPathName(const std::wstring& path) {
    wchar_t buffer[4096];
    const DWORD length = GetFullPathNameW(path.c_str(), 4096, buffer, nullptr);
    return length == 0 || length >= 4096 ? std::wstring() : std::wstring(buffer, length);
}

TEST(WindowsFullPathName, TableIsWhatTheSystemAnswers) {
    for (const FullPathCase& c : kCases) EXPECT_EQ(SystemFullPathName(c.path), c.full) << c.path;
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
