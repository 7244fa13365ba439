#include "windows_names.h"

#include <gtest/gtest.h>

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
