// The built-in web addresses, whatever hosts the build was given.
#include "settings/server_addresses.h"

#include <gtest/gtest.h>

#include <regex>

namespace quorvel {
namespace {

TEST(ServerAddresses, BuiltInAddressesAreHttpsOnTwoHosts) {
    // Any host an operator builds with (QUORVEL_PRIMARY_ORIGIN and QUORVEL_FALLBACK_ORIGIN).
    const std::wregex origin(LR"(^https://[A-Za-z0-9.-]+(:[0-9]+)?/)");
    for (const wchar_t* url : {kPrimaryUpdateBaseUrl, kPrimarySiteUrl, kPrimaryRankingUrl, kPrimaryNewsUrl,
                               kFallbackUpdateBaseUrl, kFallbackSiteUrl, kFallbackRankingUrl, kFallbackNewsUrl}) {
        EXPECT_TRUE(std::regex_search(url, origin)) << url;
    }
    EXPECT_STRNE(kPrimaryUpdateBaseUrl, kFallbackUpdateBaseUrl);
}

}  // namespace
}  // namespace quorvel
