#include "news/news_feed.h"

#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <utility>

#include "util/text.h"
#include "util/unique_handle.h"

namespace quorvel {

namespace {

using InternetHandle = UniqueHandle<HINTERNET, WinHttpCloseHandle>;

constexpr const wchar_t* kNewsUserAgent = L"QuorvelLauncher-News/1.0";
constexpr int kResolveTimeoutMs = 8000;
constexpr int kConnectTimeoutMs = 8000;
constexpr int kSendTimeoutMs = 15000;
constexpr int kReceiveTimeoutMs = 15000;
constexpr DWORD kReadBlockBytes = 32768;

constexpr const wchar_t* kCancelledText = L"Leitura de noticias cancelada.";

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsCancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// The entry of one line, or nothing for comments, blank and malformed lines.
std::optional<NewsItem> ParseLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string trimmed = TrimSpaces(line);
    if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;

    const std::size_t firstBar = trimmed.find('|');
    if (firstBar == std::string::npos) return std::nullopt;
    const std::size_t secondBar = trimmed.find('|', firstBar + 1);
    if (secondBar == std::string::npos) return std::nullopt;

    const std::string_view whole(trimmed);
    const std::string tag = TrimSpaces(whole.substr(0, firstBar));
    const std::string title = TrimSpaces(whole.substr(firstBar + 1, secondBar - firstBar - 1));
    const std::string extra = TrimSpaces(whole.substr(secondBar + 1));
    if (tag.empty() || title.empty()) return std::nullopt;

    // Invalid UTF-8 converts to empty text, which drops the line for tag and title alike.
    NewsItem item{Utf8ToWide(tag), Utf8ToWide(title), Utf8ToWide(extra)};
    if (item.tag.empty() || item.title.empty()) return std::nullopt;
    return item;
}

// The Content-Length the server announced, when it sent a readable one.
std::optional<std::uint64_t> AnnouncedLength(HINTERNET request) {
    wchar_t text[32] = {};
    DWORD size = sizeof(text);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    const std::wstring_view digits(text, size / sizeof(wchar_t));
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    std::uint64_t length = 0;
    for (const wchar_t c : digits) {
        if (c < L'0' || c > L'9') return std::nullopt;
        length = length * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return length;
}

}  // namespace

std::string TrimSpaces(std::string_view bytes) {
    std::size_t begin = 0;
    std::size_t end = bytes.size();
    while (begin < end && IsTrimmed(bytes[begin])) ++begin;
    while (end > begin && IsTrimmed(bytes[end - 1])) --end;
    return std::string(bytes.substr(begin, end - begin));
}

NewsParseResult ParseNews(std::string_view bytes, std::uint32_t maxItems, const std::atomic<bool>* cancel) {
    NewsParseResult result;
    std::string_view text = bytes;
    if (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    std::size_t pos = 0;
    while (pos < text.size()) {
        // Lines after the last wanted entry are never looked at, whatever they hold.
        if (result.items.size() >= maxItems) return result;
        if (IsCancelled(cancel)) {
            result.cancelled = true;
            return result;
        }
        const std::size_t end = text.find('\n', pos);
        const std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (std::optional<NewsItem> item = ParseLine(line)) result.items.push_back(std::move(*item));
    }
    return result;
}

bool FetchNewsFile(const std::wstring& url, std::vector<char>& bytes, const std::atomic<bool>* cancel,
                   std::wstring& error) {
    if (url.empty()) {
        error = L"URL de noticias nao configurada.";
        return false;
    }

    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        error = L"URL de noticias invalida.";
        return false;
    }
    const std::wstring host(parts.lpszHostName != nullptr ? parts.lpszHostName : L"", parts.dwHostNameLength);
    std::wstring path;
    if (parts.lpszUrlPath != nullptr) path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    // Declared in this order so they close request first, session last.
    InternetHandle session(WinHttpOpen(kNewsUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        error = L"Falha WinHTTP ao abrir sessao.";
        return false;
    }
    WinHttpSetTimeouts(session.get(), kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs, kReceiveTimeoutMs);

    InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) {
        error = L"Falha ao conectar no servidor de noticias.";
        return false;
    }

    InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) {
        error = L"Falha ao preparar requisicao de noticias.";
        return false;
    }

    // Redirects are followed, but never from HTTPS down to plain HTTP: that would let anyone on the
    // player's network replace the news of an HTTPS site.
    DWORD redirectPolicy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirectPolicy, sizeof(redirectPolicy));

    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        error = L"Nao foi possivel baixar as noticias.";
        return false;
    }

    DWORD status = 0;
    DWORD statusSize = sizeof(status);
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX) ||
        status < 200 || status > 299) {
        error = L"Servidor de noticias retornou HTTP " + std::to_wstring(status) + L".";
        return false;
    }

    // A connection that drops mid-body ends the read like a complete body would; the announced
    // length tells the two apart, so half a file never passes for the whole one.
    const std::optional<std::uint64_t> announced = AnnouncedLength(request.get());

    bytes.clear();
    std::vector<char> block(kReadBlockBytes);
    for (;;) {
        if (IsCancelled(cancel)) {
            error = kCancelledText;
            return false;
        }
        DWORD received = 0;
        if (!WinHttpReadData(request.get(), block.data(), kReadBlockBytes, &received)) {
            error = L"Falha lendo o arquivo de noticias.";
            return false;
        }
        if (received == 0) {
            if (announced && *announced != bytes.size()) {
                error = L"Falha lendo o arquivo de noticias.";
                return false;
            }
            return true;
        }
        bytes.insert(bytes.end(), block.data(), block.data() + received);
        if (bytes.size() > kMaxNewsFileBytes) {
            error = L"Arquivo de noticias excedeu 1 MB.";
            return false;
        }
    }
}

bool LoadNews(const std::wstring& url, std::uint32_t maxItems, std::vector<NewsItem>& items,
              const std::atomic<bool>* cancel, std::wstring& error) {
    items.clear();
    if (url.empty()) {
        error = L"URL de noticias nao configurada.";
        return false;
    }
    std::vector<char> bytes;
    if (!FetchNewsFile(url, bytes, cancel, error)) return false;

    NewsParseResult parsed = ParseNews(std::string_view(bytes.data(), bytes.size()), maxItems, cancel);
    items = std::move(parsed.items);
    if (parsed.cancelled) {
        error = kCancelledText;
        return false;
    }
    return true;
}

}  // namespace quorvel
