#include "update/manifest/url_path.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace quorvel {
namespace {

struct EncodeCase {
    const char* name;
    std::wstring path;
    std::wstring url;
};
void PrintTo(const EncodeCase& value, std::ostream* out) { *out << value.name; }

class EncodeUrlPathCase : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeUrlPathCase, Encodes) { EXPECT_EQ(EncodeUrlPath(GetParam().path), GetParam().url); }

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeUrlPathCase,
    testing::Values(
        EncodeCase{"BackslashesAndBlank", L"Data\\Local\\Text File.bmd", L"Data/Local/Text%20File.bmd"},
        EncodeCase{"AccentsAsUtf8Triplets", L"Dados/Ma\u00E7\u00E3.bmd", L"Dados/Ma%C3%A7%C3%A3.bmd"},
        EncodeCase{"UnreservedKept", L"AZaz09-._~/", L"AZaz09-._~/"},
        EncodeCase{"ReservedEscaped", L"a+b&c%d#e?f;g:h", L"a%2Bb%26c%25d%23e%3Ff%3Bg%3Ah"},
        EncodeCase{"SupplementaryPlane", L"\U0001F600.bmd", L"%F0%9F%98%80.bmd"},
        EncodeCase{"LoneSurrogateGivesEmpty", std::wstring(L"a\xD800"), L""},
        EncodeCase{"Empty", L"", L""}),
    quorvel::test::CaseName());

struct JoinCase {
    const char* name;
    std::wstring base;
    std::wstring relative;
    std::wstring url;
};
void PrintTo(const JoinCase& value, std::ostream* out) { *out << value.name; }

class JoinUrlCase : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinUrlCase, Joins) { EXPECT_EQ(JoinUrl(GetParam().base, GetParam().relative), GetParam().url); }

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinUrlCase,
    testing::Values(
        JoinCase{"BaseWithoutSlashGetsOne", L"https://h/update", L"manifest.txt", L"https://h/update/manifest.txt"},
        JoinCase{"BaseWithSlash", L"https://h/update/", L"manifest.txt", L"https://h/update/manifest.txt"},
        JoinCase{"LeadingSlashesDropped", L"https://h/update/", L"/\\/manifest.txt", L"https://h/update/manifest.txt"},
        JoinCase{"TrailingBackslashIsNoSlash", L"https://h/update\\", L"a", L"https://h/update\\/a"},
        JoinCase{"EmptyBaseKeepsRelative", L"", L"/manifest.txt", L"/manifest.txt"},
        JoinCase{"EmptyRelative", L"https://h/update", L"", L"https://h/update/"}),
    quorvel::test::CaseName());

}  // namespace
}  // namespace quorvel
