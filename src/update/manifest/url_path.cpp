/*
 * Builds request URLs from manifest paths: EncodeUrlPath makes a relative path fit for a URL, and
 * JoinUrl puts it behind a base without encoding anything itself.
 */
#include "update/manifest/url_path.h"

#include "util/text.h"

namespace quorvel {

std::wstring EncodeUrlPath(std::wstring_view relativePath) {
    std::wstring slashed(relativePath);
    for (wchar_t& c : slashed) {
        if (c == L'\\') c = L'/';
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char byte : WideToUtf8(slashed)) {
        const unsigned char c = static_cast<unsigned char>(byte);
        // '%' is not in the set, so a path already encoded is encoded again: "%20" becomes
        // "%2520". The path "a\é" becomes "a/%C3%A9".
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
        if (unreserved) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return Utf8ToWide(encoded);
}

std::wstring JoinUrl(std::wstring_view base, std::wstring_view relative) {
    if (base.empty()) return std::wstring(relative);
    std::wstring url(base);
    if (url.back() != L'/') url += L'/';
    // A relative part of separators alone adds nothing after the base's '/'.
    const std::size_t start = relative.find_first_not_of(L"/\\");
    if (start != std::wstring_view::npos) url += relative.substr(start);
    return url;
}

}  // namespace quorvel
