#include "util/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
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

struct DecimalCase {
    const char* name;
    std::string text;
    std::optional<std::uint64_t> value;
};

// Digits and nothing else: the forms the standard conversions also take (signs, blanks, trailing
// text) are refused, so "-1" never reads as 2^64 - 1 nor "12abc" as 12.
TEST(ParseDecimal, TakesDigitsOnlyUpToTheLargest64BitValue) {
    const std::vector<DecimalCase> cases = {
        {"Zero", "0", 0},
        {"Plain", "120", 120},
        {"LeadingZeros", "007", 7},
        {"Largest", "18446744073709551615", UINT64_MAX},
        {"LongRunOfLeadingZeros", "000000000000000000000001", 1},
        {"Empty", "", std::nullopt},
        {"OnePastTheLargest", "18446744073709551616", std::nullopt},
        {"FarPastTheLargest", "99999999999999999999999", std::nullopt},
        {"Minus", "-1", std::nullopt},
        {"Plus", "+1", std::nullopt},
        {"LeadingBlank", " 1", std::nullopt},
        {"TrailingBlank", "1 ", std::nullopt},
        {"TrailingLetters", "12abc", std::nullopt},
        {"Fraction", "1.5", std::nullopt},
        {"Hexadecimal", "0x10", std::nullopt},
        {"InnerNul", std::string("1\0" "2", 3), std::nullopt},
    };
    for (const DecimalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseDecimal(std::string_view(c.text)), c.value);
        // The wide form reads the same units.
        EXPECT_EQ(ParseDecimal(std::wstring(c.text.begin(), c.text.end())), c.value);
    }
}

TEST(ParseDecimal, WideTextTakesOnlyTheAsciiDigits) {
    EXPECT_EQ(ParseDecimal(std::wstring_view(L"65535")), 65535u);
    EXPECT_EQ(ParseDecimal(std::wstring_view(L"\uFF11")), std::nullopt);        // full-width 1
    EXPECT_EQ(ParseDecimal(std::wstring_view(L"1\u0661")), std::nullopt);       // Arabic-Indic 1
    EXPECT_EQ(ParseDecimal(std::wstring_view(L"\u0131")), std::nullopt);        // not a digit at all
    EXPECT_EQ(ParseDecimal(std::wstring_view(L"\u0100" L"1")), std::nullopt);  // narrows to 0x00 '1'
}

struct CaseFoldCase {
    const char* name;
    std::wstring a;
    std::wstring b;
    bool equal;
};

TEST(EqualsIgnoringAsciiCase, FoldsOnlyTheLettersAToZ) {
    const std::vector<CaseFoldCase> cases = {
        {"Same", L"bytes", L"bytes", true},
        {"Upper", L"bytes", L"BYTES", true},
        {"Mixed", L"CoM", L"cOm", true},
        {"BothEmpty", L"", L"", true},
        {"OtherLetter", L"bytes", L"bytez", false},
        {"Longer", L"com", L"com1", false},
        // Units 0x20 apart that are no letters.
        {"BracketAndBrace", L"[", L"{", false},
        {"AtAndBacktick", L"@", L"`", false},
        // Letters past ASCII keep their case, as do the system's other folds of ASCII letters.
        {"AccentedLetter", L"caf\u00E9", L"CAF\u00C9", false},
        {"KelvinSign", L"k", L"\u212A", false},
        {"DotlessI", L"I", L"\u0131", false},
    };
    for (const CaseFoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal);
        EXPECT_EQ(EqualsIgnoringAsciiCase(c.b, c.a), c.equal);
        if (c.a.find_first_not_of(L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ[{@`1") == std::wstring::npos &&
            c.b.find_first_not_of(L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ[{@`1") == std::wstring::npos) {
            EXPECT_EQ(EqualsIgnoringAsciiCase(std::string(c.a.begin(), c.a.end()), std::string(c.b.begin(), c.b.end())),
                      c.equal);
        }
    }
}

TEST(EqualsIgnoringAsciiCase, PrefixAndSingleUnitFollowTheSameRule) {
    EXPECT_TRUE(StartsWithIgnoringAsciiCase(L"HTTPS://host/", L"https://"));
    EXPECT_TRUE(StartsWithIgnoringAsciiCase(L"https://", L"https://"));
    EXPECT_FALSE(StartsWithIgnoringAsciiCase(L"http://host/", L"https://"));
    EXPECT_FALSE(StartsWithIgnoringAsciiCase(L"http", L"https://"));
    EXPECT_EQ(AsciiLower(L'Z'), L'z');
    EXPECT_EQ(AsciiLower(L'z'), L'z');
    EXPECT_EQ(AsciiLower(L'['), L'[');
    EXPECT_EQ(AsciiLower(L'\u00C9'), L'\u00C9');
}

}  // namespace
}  // namespace quorvel
