#include "exclude_pattern.h"

#include <gtest/gtest.h>

namespace quorvel::tool {
namespace {

struct ExcludeCase {
    const char* pattern;
    const char* path;
    bool excluded;
};

TEST(ExcludePattern, MatchesNamesAnywhereOrPathsFromTheRoot) {
    const ExcludeCase cases[] = {
        // Without '/': any element of the path.
        {"*.log", "error.log", true},
        {"*.log", "Logs/2024/error.log", true},
        {"*.log", "error.log.bak", false},
        {"Screenshots", "Screenshots/shot1.jpg", true},
        {"Screenshots", "Data/Screenshots/shot1.jpg", true},
        {"Screenshots", "ScreenshotsOld/shot1.jpg", false},
        {"LauncherOption.ini", "Data/Local/LauncherOption.ini", true},
        {"launcheroption.ini", "LauncherOption.ini", false},  // case-sensitive
        {"?.txt", "a.txt", true},
        {"?.txt", "\xC3\xA9.txt", true},  // one character, two bytes
        {"?.txt", "ab.txt", false},
        {"Dados/*??", "Dados/\xE2\x82\xAC", false},  // "€" is one character
        // With '/': anchored at the client folder, folders cover what is below them.
        {"/LauncherOption.ini", "LauncherOption.ini", true},
        {"/LauncherOption.ini", "Data/Local/LauncherOption.ini", false},
        {"Data/Local", "Data/Local/LauncherOption.ini", true},
        {"Data/Local/", "Data/Local/x/y.bin", true},
        {"Data/Local", "Other/Data/Local/x", false},
        {"./Data/*.bmd", "Data/a.bmd", true},
        {"Data/*.bmd", "Data/Sub/a.bmd", false},  // '*' stays within one element
        {"Data/**.bmd", "Data/Sub/a.bmd", true},
        {"**/cache", "a/b/cache/x", true},
        {"**/x*", "a/xq/c/xz", true},
        {"Data\\Local", "Data/Local/a", true},  // '\' reads as '/'
        {"", "anything", false},
    };
    for (const ExcludeCase& c : cases) {
        EXPECT_EQ(ExcludePattern(c.pattern).Matches(c.path), c.excluded) << c.pattern << " on " << c.path;
    }
}

// A star or a question mark that stopped inside a multi-byte character would let the next '?'
// take a lone continuation byte: "*??" would then drop the one-character file "€" (three bytes).
TEST(GlobMatch, StarsAndQuestionMarksTakeWholeCharacters) {
    const ExcludeCase cases[] = {
        {"*??", "\xE2\x82\xAC", false},                    // "€": one character
        {"*??", "\xE2\x82\xAC\xE2\x82\xAC", true},          // "€€"
        {"??", "\xC3\xA9", false},                          // "é": one character, two bytes
        {"*?", "\xF0\x9F\x8E\xAE", true},                   // one four-byte character
        {"*??", "\xF0\x9F\x8E\xAE", false},
        {"*\x82\xAC", "\xE2\x82\xAC", false},              // the tail bytes of a character are no suffix
        {"*\xE2\x82\xAC", "a\xE2\x82\xAC", true},
        {"a*?b", "a\xC3\xA9" "b", true},
        {"?", "\x80", true},                                 // a stray continuation byte is one character
        {"??", "\xC3", false},                               // a sequence cut short by the end is one too
    };
    for (const ExcludeCase& c : cases) {
        EXPECT_EQ(GlobMatch(c.pattern, c.path), c.excluded) << testing::PrintToString(std::string(c.pattern)) << " on "
                                                            << testing::PrintToString(std::string(c.path));
    }
}

TEST(GlobMatch, StarsDoNotBacktrackExponentially) {
    const std::string text(200, 'a');
    EXPECT_FALSE(GlobMatch("*a*a*a*a*a*a*a*a*a*a*b", text));
    EXPECT_TRUE(GlobMatch("**a**a**a**a**a", text));
}

}  // namespace
}  // namespace quorvel::tool
