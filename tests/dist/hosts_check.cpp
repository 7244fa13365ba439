// Compiled (not run) by hosts_test.cmake: the built-in addresses are the hosts the build was given.
#include <iterator>
#include <string_view>

#include "settings/server_addresses.h"

static_assert(std::wstring_view(quorvel::kPrimaryUpdateBaseUrl) == EXPECTED_PRIMARY L"/update/");
static_assert(std::wstring_view(quorvel::kPrimarySiteUrl) == EXPECTED_PRIMARY L"/");
static_assert(std::wstring_view(quorvel::kPrimaryRankingUrl) == EXPECTED_PRIMARY L"/ranking");
static_assert(std::wstring_view(quorvel::kPrimaryNewsUrl) == EXPECTED_PRIMARY L"/dados/noticias.txt");
static_assert(std::wstring_view(quorvel::kFallbackUpdateBaseUrl) == EXPECTED_FALLBACK L"/update/");
static_assert(std::wstring_view(quorvel::kFallbackSiteUrl) == EXPECTED_FALLBACK L"/");
static_assert(std::wstring_view(quorvel::kFallbackRankingUrl) == EXPECTED_FALLBACK L"/ranking");
static_assert(std::wstring_view(quorvel::kFallbackNewsUrl) == EXPECTED_FALLBACK L"/dados/noticias.txt");

// The former hosts as given, one string each; none given leaves the list undefined.
#ifdef QUORVEL_FORMER_ORIGINS
constexpr std::wstring_view kFormer[] = {QUORVEL_FORMER_ORIGINS};
constexpr std::wstring_view kExpectedFormer[] = {EXPECTED_FORMER};
static_assert(std::size(kFormer) == std::size(kExpectedFormer));
static_assert([] {
    for (std::size_t i = 0; i < std::size(kFormer); ++i) {
        if (kFormer[i] != kExpectedFormer[i]) return false;
    }
    return true;
}());
#else
static_assert(std::wstring_view(EXPECTED_FORMER).empty());
#endif
