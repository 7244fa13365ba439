// The community's two web hosts and every built-in address on them. A server operator changes the
// two origins here, or at configure time with -DQUORVEL_PRIMARY_ORIGIN=... and
// -DQUORVEL_FALLBACK_ORIGIN=... (wide string literals without a trailing slash); the settings file
// can override each address at run time.
#pragma once

#ifndef QUORVEL_PRIMARY_ORIGIN
#define QUORVEL_PRIMARY_ORIGIN L"https://www.quorvel.example"
#endif
#ifndef QUORVEL_FALLBACK_ORIGIN
#define QUORVEL_FALLBACK_ORIGIN L"https://espelho.quorvel.example"
#endif

namespace quorvel {

inline constexpr const wchar_t* kPrimaryUpdateBaseUrl = QUORVEL_PRIMARY_ORIGIN L"/update/";
inline constexpr const wchar_t* kPrimarySiteUrl = QUORVEL_PRIMARY_ORIGIN L"/";
inline constexpr const wchar_t* kPrimaryRankingUrl = QUORVEL_PRIMARY_ORIGIN L"/ranking";
inline constexpr const wchar_t* kPrimaryNewsUrl = QUORVEL_PRIMARY_ORIGIN L"/dados/noticias.txt";

inline constexpr const wchar_t* kFallbackUpdateBaseUrl = QUORVEL_FALLBACK_ORIGIN L"/update/";
inline constexpr const wchar_t* kFallbackSiteUrl = QUORVEL_FALLBACK_ORIGIN L"/";
inline constexpr const wchar_t* kFallbackRankingUrl = QUORVEL_FALLBACK_ORIGIN L"/ranking";
inline constexpr const wchar_t* kFallbackNewsUrl = QUORVEL_FALLBACK_ORIGIN L"/dados/noticias.txt";

}  // namespace quorvel
