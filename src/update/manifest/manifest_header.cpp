#include "update/manifest/manifest_header.h"

#include "util/strings.h"
#include "util/text_lines.h"
#include "util/utc_time.h"

namespace quorvel {

namespace {

// The value after a header prefix: at most one blank, then the rest of the line unchanged.
std::string_view HeaderValue(std::string_view line, std::string_view prefix) {
    std::string_view value = line.substr(prefix.size());
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return value;
}

std::optional<std::uint64_t> ParseVersionDigits(std::string_view text) {
    const std::optional<std::uint64_t> value = ParseDecimal(text);
    if (value && *value == 0) return std::nullopt;
    return value;
}

}  // namespace

ManifestHeaderStatus ReadManifestHeader(std::string_view manifest, ManifestHeader& header) {
    std::optional<std::uint64_t> version;
    std::optional<std::int64_t> expires;
    bool versionBad = false;
    bool expiresBad = false;
    TextLines lines(manifest);
    std::string_view line;
    while (lines.Next(line)) {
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

bool ManifestAsksFullCheck(std::string_view manifest) {
    if (manifest.size() > 2 && manifest.substr(0, 3) == "\xEF\xBB\xBF") manifest.remove_prefix(3);
    while (!manifest.empty()) {
        const std::size_t end = manifest.find('\n');
        std::string_view line = manifest.substr(0, end);
        manifest.remove_prefix(end == std::string_view::npos ? manifest.size() : end + 1);
        if (line.substr(0, kManifestCheckPrefix.size()) == kManifestCheckPrefix) return true;
    }
    return false;
}

std::optional<std::uint64_t> ParseManifestVersion(std::string_view text) { return ParseVersionDigits(text); }

}  // namespace quorvel
