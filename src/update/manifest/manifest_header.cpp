#include "update/manifest/manifest_header.h"

#include "util/utc_time.h"

namespace quorvel {

namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The value after a header prefix: at most one blank, then the rest of the line unchanged.
std::string_view HeaderValue(std::string_view line, std::string_view prefix) {
    std::string_view value = line.substr(prefix.size());
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return value;
}

std::optional<std::uint64_t> ParseVersionDigits(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!IsAsciiDigit(c)) return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value == 0) return std::nullopt;
    return value;
}

}  // namespace

ManifestHeaderStatus ReadManifestHeader(std::string_view manifest, ManifestHeader& header) {
    if (manifest.size() > 2 && manifest.substr(0, 3) == "\xEF\xBB\xBF") manifest.remove_prefix(3);
    std::optional<std::uint64_t> version;
    std::optional<std::int64_t> expires;
    bool versionBad = false;
    bool expiresBad = false;
    while (!manifest.empty()) {
        const std::size_t end = manifest.find('\n');
        std::string_view line = manifest.substr(0, end);
        manifest.remove_prefix(end == std::string_view::npos ? manifest.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, kManifestVersionPrefix.size()) == kManifestVersionPrefix) {
            if (version || versionBad) {
                versionBad = true;
                continue;
            }
            version = ParseVersionDigits(HeaderValue(line, kManifestVersionPrefix));
            versionBad = !version;
        } else if (line.substr(0, kManifestExpiresPrefix.size()) == kManifestExpiresPrefix) {
            if (expires || expiresBad) {
                expiresBad = true;
                continue;
            }
            expires = ParseUtcTimestamp(HeaderValue(line, kManifestExpiresPrefix));
            expiresBad = !expires;
        }
    }
    if (versionBad) return ManifestHeaderStatus::VersionMalformed;
    if (!version) return ManifestHeaderStatus::VersionMissing;
    if (expiresBad) return ManifestHeaderStatus::ExpiryMalformed;
    if (!expires) return ManifestHeaderStatus::ExpiryMissing;
    header.version = *version;
    header.expiresAt = *expires;
    return ManifestHeaderStatus::Ok;
}

std::optional<std::uint64_t> ParseManifestVersion(std::string_view text) { return ParseVersionDigits(text); }

}  // namespace quorvel
