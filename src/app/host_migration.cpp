#include "app/host_migration.h"

#include <algorithm>
#include <array>
#include <vector>

#include "settings/server_addresses.h"
#include "util/strings.h"

namespace quorvel {

namespace {

#ifdef QUORVEL_FORMER_ORIGINS
constexpr std::wstring_view kFormerOrigins[] = {QUORVEL_FORMER_ORIGINS};
#else
constexpr std::array<std::wstring_view, 0> kFormerOrigins{};
#endif

// Where the origin of `url` ends: the first '/', '?' or '#' after the scheme, or its end.
std::size_t OriginEnd(std::wstring_view url) {
    const std::size_t start = url.find(L"://");
    if (start == std::wstring_view::npos) return std::wstring_view::npos;
    const std::size_t end = url.find_first_of(L"/?#", start + 3);
    return end == std::wstring_view::npos ? url.size() : end;
}

}  // namespace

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

std::wstring OriginOf(std::wstring_view url) {
    const std::size_t end = OriginEnd(url);
    if (end == std::wstring_view::npos) return {};
    std::wstring origin(url.substr(0, end));
    for (wchar_t& c : origin) c = AsciiLower(c);
    std::wstring_view defaultPort;
    if (origin.starts_with(L"https://")) {
        defaultPort = L":443";
    } else if (origin.starts_with(L"http://")) {
        defaultPort = L":80";
    } else {
        return {};
    }
    if (origin.ends_with(defaultPort)) origin.resize(origin.size() - defaultPort.size());
    if (origin.find(L"://") + 3 == origin.size()) return {};  // no host
    return origin;
}

bool MigrateFromFormerHosts(LauncherConfig& config, std::span<const std::wstring_view> formerOrigins,
                            std::wstring_view primaryOrigin) {
    const std::wstring primary = OriginOf(primaryOrigin);
    std::vector<std::wstring> former;
    for (const std::wstring_view origin : formerOrigins) former.push_back(OriginOf(origin));
    bool moved = false;
    for (std::wstring* address : {&config.baseUrl, &config.newsUrl, &config.site, &config.discord}) {
        const std::wstring origin = OriginOf(*address);
        if (origin.empty() || origin == primary) continue;
        if (std::find(former.begin(), former.end(), origin) == former.end()) continue;
        *address = std::wstring(primaryOrigin) + address->substr(OriginEnd(*address));
        moved = true;
    }
    return moved;
}

bool MigrateFromOldHosts(LauncherConfig& config) {
    const bool fromFallback = MigrateFromFallbackHost(config);
    const bool fromFormer = MigrateFromFormerHosts(config, kFormerOrigins, QUORVEL_PRIMARY_ORIGIN);
    return fromFallback || fromFormer;
}

}  // namespace quorvel
