#include "game/login_protection.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(LoginProtection, RoundTripsNonAsciiNames) {
    for (const std::wstring name : {L"a", L"Jo\u00E3o_Guerreiro", L"\u0416\u0443\u043A \U0001F600", L"x y z"}) {
        const std::wstring stored = ProtectLoginName(name);
        ASSERT_FALSE(stored.empty()) << "protection failed";
        EXPECT_EQ(UnprotectLoginName(stored), name);
    }
}

TEST(LoginProtection, StoredFormIsOneLineOfBase64WithoutTheName) {
    const std::wstring stored = ProtectLoginName(L"GuerreiroSecreto");
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.find_first_not_of(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::wstring::npos);
    EXPECT_EQ(stored.find(L"Guerreiro"), std::wstring::npos);
    EXPECT_EQ(stored.size() % 4, 0u);
}

TEST(LoginProtection, SameNameGivesDifferentTextEachTime) {
    EXPECT_NE(ProtectLoginName(L"jogador"), ProtectLoginName(L"jogador"));
}

TEST(LoginProtection, EmptyInBothDirectionsGivesEmpty) {
    EXPECT_EQ(ProtectLoginName(L""), L"");
    EXPECT_EQ(UnprotectLoginName(L""), L"");
}

TEST(LoginProtection, TextThatIsNotAProtectedBlobGivesEmpty) {
    std::wstring damaged = ProtectLoginName(L"jogador");
    ASSERT_GT(damaged.size(), 40u);
    // Change the encrypted tail, not the readable header, so the damage reaches the cipher text.
    wchar_t& unit = damaged[damaged.size() - 12];
    unit = unit == L'A' ? L'B' : L'A';
    for (const std::wstring& text : {std::wstring(L"!!! isto nao e base64 !!!"), std::wstring(L"aGVsbG8="), damaged}) {
        EXPECT_EQ(UnprotectLoginName(text), L"") << text;
    }
}

}  // namespace
}  // namespace quorvel
