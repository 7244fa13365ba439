#include "util/text.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace quorvel {
namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::wstring expected;
};

void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

class Utf8ToWideTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToWideTest, ConvertsOrGivesEmptyText) {
    EXPECT_EQ(Utf8ToWide(GetParam().bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToWideTest,
    ::testing::Values(Utf8Case{"Empty", "", L""},
                      Utf8Case{"Ascii", "abc", L"abc"},
                      Utf8Case{"AccentedLetters", "Atualiza\xC3\xA7\xC3\xA3o", L"Atualiza\u00E7\u00E3o"},
                      Utf8Case{"ByteOrderMarkKept", "\xEF\xBB\xBF" "A", std::wstring(L"\uFEFFA")},
                      Utf8Case{"EmbeddedZeroKept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
                      Utf8Case{"SupplementaryPlane", "\xF0\x9F\x98\x80", L"\U0001F600"},
                      Utf8Case{"StrayByteFailsWhole", "\xC3\x28", L""},
                      Utf8Case{"LoneContinuationFailsWhole", "ok\x80", L""},
                      Utf8Case{"TruncatedSequenceFailsWhole", "ab\xE2\x82", L""},
                      Utf8Case{"OverlongFormFailsWhole", "\xC0\xAF", L""},
                      Utf8Case{"EncodedSurrogateFailsWhole", "\xED\xA0\x80", L""}),
    quorvel::test::CaseName());

TEST(WideToUtf8, ConvertsAccentsAndKeepsEmbeddedZero) {
    EXPECT_EQ(WideToUtf8(L"Not\u00EDcias"), "Not\xC3\xAD" "cias");
    EXPECT_EQ(WideToUtf8(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(WideToUtf8(L""), "");
}

TEST(WideToUtf8, LoneSurrogateAnywhereGivesEmptyBytes) {
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "");
    EXPECT_EQ(WideToUtf8(L"abc" + std::wstring(1, static_cast<wchar_t>(0xDC00)) + L"def"), "");
}

TEST(WideToUtf8, RoundTripsThroughUtf8ToWide) {
    const std::wstring text = L"pasta/arqu\u00EDvo \U0001F600.bin";
    EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
}

}  // namespace
}  // namespace quorvel
