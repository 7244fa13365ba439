// The Linux edge of util/text.h must be as strict as MultiByteToWideChar with
// MB_ERR_INVALID_CHARS: any malformed input gives an empty result.
#include "util/text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(Utf8ToWidePosix, DecodesValidTextAndKeepsEverything) {
    EXPECT_EQ(Utf8ToWide("caf\xC3\xA9"), L"caf\u00e9");
    EXPECT_EQ(Utf8ToWide("\xEF\xBB\xBF" "A"), std::wstring(L"\uFEFF" L"A"));
    EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
    EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), std::wstring(1, static_cast<wchar_t>(0x1F600)));
    EXPECT_EQ(Utf8ToWide("\xF4\x8F\xBF\xBF"), std::wstring(1, static_cast<wchar_t>(0x10FFFF)));
}

TEST(Utf8ToWidePosix, RefusesEveryMalformedSequence) {
    for (const char* bytes : {"\xC3\x28", "\x80", "\xC3", "\xE2\x82", "\xC0\x80", "\xE0\x80\x80", "\xF0\x80\x80\x80",
                              "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "ok\xFF"}) {
        EXPECT_EQ(Utf8ToWide(bytes), L"") << testing::PrintToString(std::string(bytes));
    }
}

TEST(WideToUtf8Posix, EncodesAndRefusesSurrogatesAndOutOfRangeValues) {
    EXPECT_EQ(WideToUtf8(L"caf\u00e9"), "caf\xC3\xA9");
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x1F600))), "\xF0\x9F\x98\x80");
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "");
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "");
}

}  // namespace
}  // namespace quorvel
