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
}

}  // namespace
}  // namespace quorvel
