#include "util/error_text.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(WindowsErrorText, KnownCodeKeepsTheSystemLineBreak) {
    const std::wstring text = WindowsErrorText(ERROR_FILE_NOT_FOUND);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), L"\r\n");
    EXPECT_NE(text, L"Erro desconhecido");
}

TEST(WindowsErrorText, UnknownCodeGivesFixedTextWithoutLineBreak) {
    EXPECT_EQ(WindowsErrorText(0x2ABCDEF1u), L"Erro desconhecido");
    // A status code without a text is named, so a player's report of it can be looked up.
    EXPECT_EQ(WindowsErrorText(0xA0F1F1F1u), L"Erro desconhecido (0xA0F1F1F1)");
}

// WinHTTP's codes are not in the system's table; a player must still read what went wrong.
TEST(WindowsErrorText, WinHttpCodesHaveARealTextEndingLikeASystemMessage) {
    for (const std::uint32_t code : {12002u, 12007u, 12017u, 12029u, 12030u, 12152u, 12157u, 12175u, 12999u}) {
        const std::wstring text = WindowsErrorText(code);
        EXPECT_NE(text, L"Erro desconhecido") << code;
        ASSERT_GE(text.size(), 3u) << code;
        EXPECT_EQ(text.substr(text.size() - 2), L"\r\n") << code;
    }
    EXPECT_NE(WindowsErrorText(12002), WindowsErrorText(12029)) << "each code keeps its own meaning";
}

}  // namespace
}  // namespace quorvel
