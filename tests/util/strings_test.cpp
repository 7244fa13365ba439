#include "util/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

struct TrimCase {
    std::string input;
    std::string expected;
};

TEST(TrimSpaces, RemovesOnlySpaceTabCrAndLfAtBothEnds) {
    const std::vector<TrimCase> cases = {
        {"", ""},
        {" \t\r\n", ""},
        {"  a b  ", "a b"},
        {"\r\n\ta\tb\n\r", "a\tb"},
        {"a\xC2\xA0", "a\xC2\xA0"},
        {"\x0B" "a\x0C", "\x0B" "a\x0C"},
        {std::string("\0a\0", 3), std::string("\0a\0", 3)},
    };
    for (const TrimCase& c : cases) {
        EXPECT_EQ(TrimSpaces(c.input), c.expected) << testing::PrintToString(c.input);
    }
}

TEST(ToLowerWide, LowerCasesEachUnit) {
    EXPECT_EQ(ToLowerWide(L"3A7BD3E2-abc-XYZ"), L"3a7bd3e2-abc-xyz");
    EXPECT_EQ(ToLowerWide(L""), L"");
}

}  // namespace
}  // namespace quorvel
