#include "windows_names.h"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include "update/manifest/manifest.h"
#endif

namespace quorvel::tool {
namespace {

TEST(WindowsNameProblem, AcceptsNamesWindowsStoresAsWritten) {
    const char* names[] = {"Main.exe", "Data/Local/Text File.bmd", "Dados/caf\xC3\xA9.txt", "a/.b/c",
                           "Data//x.bmd", "./Main.exe", "console.txt", "COM0", "LPT10.txt", "nul1", ".hidden",
                           "COM\xE2\x81\xB4", "LPT\xC2\xB9x"};
    for (const char* name : names) EXPECT_EQ(WindowsNameProblem(name), "") << name;
}

TEST(WindowsNameProblem, RefusesWhatWindowsCannotStoreAsWritten) {
    struct Case {
        const char* name;
        const char* reasonPart;
    };
    const Case cases[] = {
        {"Data/a:b.bmd", "':'"},  // an alternate data stream on NTFS
        {"Data/what?.txt", "'?'"},
        {"a*b", "'*'"},
        {"say\"hi\"", "'\"'"},
        {"a<b", "'<'"},
        {"a|b", "'|'"},
        {"line\nbreak", "control character"},
        {"tab\there", "control character"},
        {"Data/name.", "ends with a dot or a space"},
        {"a/.../b", "ends with a dot or a space"},  // Windows reads "..." as ".."
        {"Data /x", "ends with a dot or a space"},
        {"Data/CON", "reserved device name"},
        {"nul.txt", "reserved device name"},
        {"Data/com1.dat", "reserved device name"},
        {"lpt9", "reserved device name"},
        {"COM\xC2\xB9", "reserved device name"},  // superscript digits count as digits
        {"Data/com\xC2\xB2.txt", "reserved device name"},
        {"LpT\xC2\xB3 .x/y", "reserved device name"},
        {"Aux /x", "ends with a dot or a space"},
        {"bad\xC3(utf8", "not valid UTF-8"},
    };
    for (const Case& c : cases) {
        const std::string reason = WindowsNameProblem(c.name);
        EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.name << ": " << reason;
    }
}

TEST(FindNameClashes, FindsNamesThatAreOneFileOnWindows) {
    const auto clashes = FindNameClashes({"Data/Main.bmd", "data/main.BMD", "Dados/CAF\xC3\x89", "Dados/caf\xC3\xA9"});
    ASSERT_EQ(clashes.size(), 2u);
    EXPECT_EQ(clashes[0].first, "Data/Main.bmd");
    EXPECT_EQ(clashes[0].second, "data/main.BMD");
    EXPECT_EQ(clashes[1].second, "Dados/caf\xC3\xA9");
}

// Letter pairs beyond Latin that Windows upper-cases to one name, and pairs it keeps apart.
TEST(FindNameClashes, FoldsLettersAsWindowsUpperCasesThem) {
    const std::pair<const char*, const char*> oneFile[] = {
        {"Data/\xCE\x86.bin", "Data/\xCE\xAC.bin"},   // Greek alpha with tonos
        {"\xD0\x96", "\xD0\xB6"},                     // Cyrillic zhe
        {"\xD4\xB1.txt", "\xD5\xA1.txt"},             // Armenian ayb
        {"\xC7\x84", "\xC7\x86"},                     // DZ with caron, upper and lower
        {"\xC5\xB8", "\xC3\xBF"},                     // y with diaeresis
        {"\xEF\xBC\xA1", "\xEF\xBD\x81"},             // full-width A
    };
    for (const auto& [first, second] : oneFile) EXPECT_EQ(FindNameClashes({first, second}).size(), 1u) << first;
    const std::pair<const char*, const char*> twoFiles[] = {
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},     // Deseret: nothing above U+FFFF folds
        {"\xE2\x84\xAA", "k"},                         // Kelvin sign
        {"\xC3\x9F", "ss"},                             // sharp s is one letter
    };
    for (const auto& [first, second] : twoFiles) EXPECT_TRUE(FindNameClashes({first, second}).empty()) << first;
}

#ifdef _WIN32
// The committed table is the system's own upper-casing, unit by unit, as the launcher asks it.
TEST(WindowsUpperCase, IsTheSystemsUpperCasingOfEveryUnit) {
    int failures = 0;
    for (unsigned unit = 0; unit < 0x10000 && failures < 10; ++unit) {
        const std::wstring text(1, static_cast<wchar_t>(unit));
        const std::wstring table = WindowsUpperCase(text);
        const std::wstring system = FileSystemUpperCase(text);
        if (table != system) {
            ++failures;
            ADD_FAILURE() << "U+" << std::hex << unit << ": table U+" << static_cast<unsigned>(table[0])
                          << ", system U+" << static_cast<unsigned>(system[0])
                          << "; make the table again (see windows_names_upper_case.inc)";
        }
    }
}
#endif

TEST(FindNameClashes, FindsAFileWhereAFolderIsNeeded) {
    EXPECT_EQ(FindNameClashes({"Data", "Data/x.bmd"}).size(), 1u);
    EXPECT_EQ(FindNameClashes({"Data/x.bmd", "DATA"}).size(), 1u);
    EXPECT_EQ(FindNameClashes({"Data\\x.bmd", "Data/x.bmd/y"}).size(), 1u);
}

TEST(FindNameClashes, LeavesRepeatedLinesAndSharedFoldersAlone) {
    EXPECT_TRUE(FindNameClashes({"Main.exe", "Main.exe", "Data/a", "data/b", "Data/c/d"}).empty());
}

}  // namespace
}  // namespace quorvel::tool
