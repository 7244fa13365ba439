#include "app/host_migration.h"

#include "settings/server_addresses.h"

namespace quorvel {

bool MigrateFromFallbackHost(LauncherConfig& config) {
    if (config.baseUrl != kFallbackUpdateBaseUrl) return false;
    const LauncherConfig defaults;
    config.baseUrl = defaults.baseUrl;
    config.newsUrl = defaults.newsUrl;
    config.site = defaults.site;
    config.discord = defaults.discord;
    // The primary host's look, which differs from the built-in defaults.
    config.showLogo = true;
    config.logoX = 65;
    config.logoY = 26;
    config.logoWidth = 350;
    config.logoHeight = 117;
    config.backgroundDarkness = 4;
    return true;
}

}  // namespace quorvel
