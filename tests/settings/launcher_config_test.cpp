// The settings record's defaults, the values a launcher without a settings file works with.
#include "settings/launcher_config.h"

#include <gtest/gtest.h>

#include "settings/server_addresses.h"

namespace quorvel {
namespace {

TEST(LauncherConfig, DefaultsAreTheDocumentedValues) {
    const LauncherConfig config;
    EXPECT_EQ(config.baseUrl, kPrimaryUpdateBaseUrl);
    EXPECT_EQ(config.newsUrl, kPrimaryNewsUrl);
    EXPECT_EQ(config.site, kPrimarySiteUrl);
    EXPECT_EQ(config.discord, kPrimaryRankingUrl);
    EXPECT_EQ(config.registryPath, L"Software\\Halcyra\\Kelm\\Config");
    EXPECT_EQ(config.clientConfigFile, L"Data\\Local\\LauncherOption.ini");
    EXPECT_EQ(config.forceFullscreenTimeoutMs, 15000);
    EXPECT_EQ(config.backgroundDarkness, 18);
    EXPECT_TRUE(config.windowed);
    EXPECT_FALSE(config.rememberLogin);
    EXPECT_TRUE(config.autoUpdate);
    EXPECT_EQ(config.parallelDownloads, 8);
}

}  // namespace
}  // namespace quorvel
