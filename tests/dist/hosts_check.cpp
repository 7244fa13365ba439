// Compiled (not run) by hosts_test.cmake: the built-in addresses are the hosts the build was given.
#include <string_view>

#include "app/server_addresses.h"

static_assert(std::wstring_view(quorvel::kPrimaryUpdateBaseUrl) == EXPECTED_PRIMARY L"/update/");
static_assert(std::wstring_view(quorvel::kPrimarySiteUrl) == EXPECTED_PRIMARY L"/");
static_assert(std::wstring_view(quorvel::kPrimaryRankingUrl) == EXPECTED_PRIMARY L"/ranking");
static_assert(std::wstring_view(quorvel::kPrimaryNewsUrl) == EXPECTED_PRIMARY L"/dados/noticias.txt");
static_assert(std::wstring_view(quorvel::kFallbackUpdateBaseUrl) == EXPECTED_FALLBACK L"/update/");
static_assert(std::wstring_view(quorvel::kFallbackSiteUrl) == EXPECTED_FALLBACK L"/");
static_assert(std::wstring_view(quorvel::kFallbackRankingUrl) == EXPECTED_FALLBACK L"/ranking");
static_assert(std::wstring_view(quorvel::kFallbackNewsUrl) == EXPECTED_FALLBACK L"/dados/noticias.txt");
