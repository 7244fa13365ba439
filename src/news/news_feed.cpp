#include "news/news_feed.h"

#include <optional>
#include <utility>

#include "net/http_get.h"
#include "net/transfer_sinks.h"
#include "util/strings.h"
#include "util/text.h"
#include "util/text_lines.h"

namespace quorvel {

namespace {

constexpr const wchar_t* kNewsUserAgent = L"QuorvelLauncher-News/1.0";
constexpr int kNewsResolveTimeoutMs = 8000;
constexpr int kNewsConnectTimeoutMs = 8000;
constexpr int kNewsSendTimeoutMs = 15000;
constexpr int kNewsReceiveTimeoutMs = 15000;
constexpr std::size_t kReadBlockBytes = 32768;

constexpr const wchar_t* kCancelledText = L"Leitura de noticias cancelada.";
constexpr const wchar_t* kNoUrlText = L"URL de noticias nao configurada.";

HttpSessionOptions NewsSessionOptions() {
    HttpSessionOptions options;
    options.userAgent = kNewsUserAgent;
    options.resolveTimeoutMs = kNewsResolveTimeoutMs;
    options.connectTimeoutMs = kNewsConnectTimeoutMs;
    options.sendTimeoutMs = kNewsSendTimeoutMs;
    options.receiveTimeoutMs = kNewsReceiveTimeoutMs;
    // Redirects are followed, but never from HTTPS down to plain HTTP: that would let anyone on the
    // player's network replace the news of an HTTPS site.
    options.redirectPolicy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    return options;
}

// The body in memory, read in the news file's own blocks. The caller's buffer is only replaced
// once the whole file is there, but it is emptied when the answer comes, as it always was.
class NewsSink final : public TransferSink {
public:
    NewsSink(std::string& body, std::vector<char>& caller) : body_(body), caller_(caller) {}
    bool Begin(std::uint64_t offset, DWORD& code) override {
        caller_.clear();
        return memory_.Begin(offset, code);
    }
    bool Write(const char* data, std::size_t size, DWORD& code) override { return memory_.Write(data, size, code); }
    bool Finish(DWORD& code) override { return memory_.Finish(code); }
    std::size_t ChunkBytes() const override { return kReadBlockBytes; }

private:
    std::string& body_;
    std::vector<char>& caller_;
    MemorySink memory_{body_};
};

std::wstring NewsFailureText(const TransferFailure& failure) {
    switch (failure.step) {
        case TransferStep::Url: return L"URL de noticias invalida.";
        case TransferStep::Session: return L"Falha WinHTTP ao abrir sessao.";
        case TransferStep::Connect: return L"Falha ao conectar no servidor de noticias.";
        case TransferStep::OpenRequest: return L"Falha ao preparar requisicao de noticias.";
        case TransferStep::Send: return L"Nao foi possivel baixar as noticias.";
        case TransferStep::Status: return L"Servidor de noticias retornou HTTP " + std::to_wstring(failure.httpStatus) + L".";
        case TransferStep::TooLarge: return L"Arquivo de noticias excedeu 1 MB.";
        case TransferStep::Cancelled: return kCancelledText;
        default: return L"Falha lendo o arquivo de noticias.";
    }
}

bool IsCancelled(const StopSignal* cancel) { return cancel != nullptr && cancel->IsSet(); }

// The entry of one line, or nothing for comments, blank and malformed lines.
std::optional<NewsItem> ParseLine(std::string_view line) {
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

}  // namespace

NewsParseResult ParseNews(std::string_view bytes, std::uint32_t maxItems, const StopSignal* cancel) {
    NewsParseResult result;
    TextLines lines(bytes);
    std::string_view line;
    while (!lines.AtEnd()) {
        // Lines after the last wanted entry are never looked at, whatever they hold.
        if (result.items.size() >= maxItems) return result;
        if (IsCancelled(cancel)) {
            result.cancelled = true;
            return result;
        }
        lines.Next(line);
        if (std::optional<NewsItem> item = ParseLine(line)) result.items.push_back(std::move(*item));
    }
    return result;
}

bool FetchNewsFile(const std::wstring& url, std::vector<char>& bytes, const StopSignal* cancel,
                   std::wstring& error) {
    if (url.empty()) {
        error = kNoUrlText;
        return false;
    }
    // One session per load, so a redirect's second request reuses the connection.
    HttpSession session(NewsSessionOptions());
    std::string body;
    NewsSink sink(body, bytes);
    TransferRequest request;
    request.cancel = cancel;
    request.maxBytes = kMaxNewsFileBytes;
    TransferFailure failure;
    if (session.Get(url, sink, request, failure)) {
        bytes.assign(body.begin(), body.end());
        return true;
    }
    error = NewsFailureText(failure);
    return false;
}

bool LoadNews(const std::wstring& url, std::uint32_t maxItems, std::vector<NewsItem>& items,
              const StopSignal* cancel, std::wstring& error) {
    items.clear();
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
