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

TEST(GlobMatch, StarsDoNotBacktrackExponentially) {
    const std::string text(200, 'a');
    EXPECT_FALSE(GlobMatch("*a*a*a*a*a*a*a*a*a*a*b", text));
    EXPECT_TRUE(GlobMatch("**a**a**a**a**a", text));
}

}  // namespace
}  // namespace quorvel::tool
