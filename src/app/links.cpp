#include "app/links.h"

#include <cwctype>

#include "settings/server_addresses.h"

namespace quorvel {
namespace {

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::towlower(text[i]) != std::towlower(prefix[i])) return false;
    }
    return true;
}

}  // namespace

bool IsWebAddress(std::wstring_view url) {
    return StartsWithNoCase(url, L"http://") || StartsWithNoCase(url, L"https://");
}

std::wstring LinkForButton(LauncherButton button, bool useFallbackLinks, const LauncherConfig& config) {
    switch (button) {
        case LauncherButton::Site:
            return useFallbackLinks ? std::wstring(kFallbackSiteUrl) : config.site;
        case LauncherButton::Ranking:
            return useFallbackLinks ? std::wstring(kFallbackRankingUrl) : config.discord;
        default:
            return {};
    }
}

}  // namespace quorvel
