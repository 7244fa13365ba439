#include "app/links.h"

#include <vector>

#include "settings/server_addresses.h"
#include "util/strings.h"

namespace quorvel {
namespace {

bool IsAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Characters no part of an address we open may hold: the shell would read some of them as a path,
// a second argument or a quoted word.
bool IsRefusedCharacter(wchar_t c) {
    return c <= 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == L'\\' || c == L'"' || c == L'<' ||
           c == L'>' || c == L'^' || c == L'`' || c == L'{' || c == L'|' || c == L'}';
}

// Host names of letters, digits, hyphens and dots, no empty label; an optional port of 1 to 65535.
std::optional<std::wstring> CanonicalAuthority(std::wstring_view authority) {
    std::wstring_view host = authority;
    std::wstring_view port;
    if (const std::size_t colon = authority.find(L':'); colon != std::wstring_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.size() > 5) return std::nullopt;
        const std::optional<std::uint64_t> value = ParseDecimal(port);
        if (!value || *value == 0 || *value > 65535) return std::nullopt;
    }
    if (host.empty() || host.front() == L'.' || host.back() == L'.' || host.find(L"..") != std::wstring_view::npos) {
        return std::nullopt;
    }
    std::wstring result;
    for (wchar_t c : host) {
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != L'-' && c != L'.') return std::nullopt;
        result += AsciiLower(c);
    }
    if (!port.empty()) result.append(L":").append(port);
    return result;
}

// "%2e" and "%2E" are a dot to a server as much as "." is.
std::wstring DecodeDots(std::wstring_view segment) {
    std::wstring result;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == L'%' && i + 2 < segment.size() && segment[i + 1] == L'2' &&
            AsciiLower(segment[i + 2]) == L'e') {
            result += L'.';
            i += 2;
        } else {
            result += segment[i];
        }
    }
    return result;
}

bool IsDotSegment(std::wstring_view segment) {
    const std::wstring decoded = DecodeDots(segment);
    return decoded == L"." || decoded == L"..";
}

// The path with its "." and ".." segments resolved; ".." never climbs above the root.
std::wstring RemoveDotSegments(std::wstring_view path) {
    std::vector<std::wstring_view> kept;
    bool endsInDirectory = false;
    std::size_t start = 1;  // past the leading '/'
    while (start <= path.size()) {
        std::size_t end = path.find(L'/', start);
        if (end == std::wstring_view::npos) end = path.size();
        const std::wstring_view segment = path.substr(start, end - start);
        const std::wstring decoded = DecodeDots(segment);
        endsInDirectory = false;
        if (decoded == L"..") {
            if (!kept.empty()) kept.pop_back();
            endsInDirectory = true;
        } else if (decoded == L".") {
            endsInDirectory = true;
        } else {
            kept.push_back(segment);
        }
        start = end + 1;
    }
    std::wstring result;
    for (std::wstring_view segment : kept) result.append(L"/").append(segment);
    if (result.empty() || endsInDirectory) result += L'/';
    return result;
}

// A query or fragment keeps its text, but one that reads as a dot segment once split at slashes
// would still climb out of the path when the shell takes the address for one.
bool HoldsDotSegment(std::wstring_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(L'/', start);
        if (end == std::wstring_view::npos) end = text.size();
        const std::wstring_view segment = text.substr(start, end - start);
        // The '?' or '#' that opens the part glues onto its first segment.
        const std::wstring_view bare = start == 0 && !segment.empty() ? segment.substr(1) : segment;
        if (IsDotSegment(segment) || IsDotSegment(bare)) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::optional<std::wstring> CanonicalWebAddress(std::wstring_view url) {
    std::wstring scheme;
    if (StartsWithIgnoringAsciiCase(url, L"https://")) {
        scheme = L"https://";
    } else if (StartsWithIgnoringAsciiCase(url, L"http://")) {
        scheme = L"http://";
    } else {
        return std::nullopt;
    }
    for (wchar_t c : url) {
        if (IsRefusedCharacter(c)) return std::nullopt;
    }
    const std::wstring_view rest = url.substr(scheme.size());
    const std::size_t authorityEnd = rest.find_first_of(L"/?#");
    const std::wstring_view authority = rest.substr(0, authorityEnd);
    if (authority.find(L'@') != std::wstring_view::npos) return std::nullopt;
    const std::optional<std::wstring> host = CanonicalAuthority(authority);
    if (!host) return std::nullopt;

    const std::wstring_view afterAuthority = authorityEnd == std::wstring_view::npos ? L"" : rest.substr(authorityEnd);
    const std::size_t pathEnd = afterAuthority.find_first_of(L"?#");
    const std::wstring_view path = afterAuthority.substr(0, pathEnd);
    const std::wstring_view suffix = pathEnd == std::wstring_view::npos ? L"" : afterAuthority.substr(pathEnd);
    if (HoldsDotSegment(suffix)) return std::nullopt;

    const std::wstring canonicalPath = path.empty() ? std::wstring(L"/") : RemoveDotSegments(path);
    return scheme + *host + canonicalPath + std::wstring(suffix);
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
