#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "util/text.h"

namespace quorvel::test {

namespace {

// A client that neither reads nor sends for this long is given up on.
constexpr auto kSocketTimeout = std::chrono::seconds(5);
constexpr std::size_t kMaxRequestHeadBytes = 64 * 1024;
constexpr std::size_t kMaxConnections = 64;
// An endless body stops here at the latest.
constexpr std::uint64_t kEndlessBodyCap = 1ull << 30;

// A decimal number of at most 15 digits, nothing else.
std::optional<std::size_t> DecimalNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 15) return std::nullopt;
    std::size_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

// N from "bytes=N-", when the header has that form.
std::optional<std::size_t> RangeStart(std::string_view header) {
    constexpr std::string_view prefix = "bytes=";
    if (!header.starts_with(prefix) || header.back() != '-') return std::nullopt;
    return DecimalNumber(header.substr(prefix.size(), header.size() - prefix.size() - 1));
}

// N and M from "bytes=N-M", when the header has that form and N <= M.
std::optional<std::pair<std::size_t, std::size_t>> ClosedRange(std::string_view header) {
    constexpr std::string_view prefix = "bytes=";
    if (!header.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = header.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first = DecimalNumber(rest.substr(0, dash));
    const auto last = DecimalNumber(rest.substr(dash + 1));
    if (!first || !last || *first > *last) return std::nullopt;
    return std::pair{*first, *last};
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

const char* ReasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Status";
    }
}

// Waits until the client's socket can be read (or written), in short slices, so that a client that
// has stopped reading holds the server only until it stops, never for the whole time-out.
bool WaitForSocket(SOCKET socket, bool write, const std::atomic<bool>& stop) {
    const auto until = std::chrono::steady_clock::now() + kSocketTimeout;
    while (!stop.load()) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(socket, &set);
        timeval wait{0, 50 * 1000};
        const int ready = select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &wait);
        if (ready != 0) return ready > 0;
        if (std::chrono::steady_clock::now() >= until) return false;
    }
    return false;
}

// The socket is non-blocking: each send takes what the socket buffer holds.
bool SendAll(SOCKET socket, std::string_view data, const std::atomic<bool>& stop) {
    while (!data.empty()) {
        if (!WaitForSocket(socket, true, stop)) return false;
        const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
        const int sent = send(socket, data.data(), chunk, 0);
        if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Request line and headers of one request head ("...\r\n\r\n" excluded).
HttpRequestRecord ParseRequestHead(std::string_view head) {
    HttpRequestRecord record;
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t secondSpace =
        firstSpace == std::string_view::npos ? std::string_view::npos : requestLine.find(' ', firstSpace + 1);
    if (secondSpace != std::string_view::npos) {
        record.method = std::string(requestLine.substr(0, firstSpace));
        record.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
        record.version = std::string(requestLine.substr(secondSpace + 1));
    } else {
        record.method = std::string(requestLine);
    }
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string_view line = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        record.headers.emplace_back(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
    }
    return record;
}

void PauseUnlessStopping(std::chrono::milliseconds pause, const std::atomic<bool>& stop) {
    const auto until = std::chrono::steady_clock::now() + pause;
    while (!stop.load() && std::chrono::steady_clock::now() < until) Sleep(10);
}

}  // namespace

HttpResponse HttpResponse::Ok(std::string body) {
    HttpResponse response;
    response.body = std::move(body);
    return response;
}

HttpResponse HttpResponse::Status(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

HttpResponse HttpResponse::Redirect(int status, std::string location) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

HttpResponse HttpResponse::RetryAfter(int status, int seconds) {
    HttpResponse response = Status(status, "try later");
    response.headers.emplace_back("Retry-After", std::to_string(seconds));
    return response;
}

std::string HttpRequestRecord::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (EqualsIgnoreCase(key, name)) return value;
    }
    return {};
}

HttpTestServer::HttpTestServer() {
    Start(0, std::chrono::milliseconds(0));
}

HttpTestServer::HttpTestServer(std::uint16_t port, std::chrono::milliseconds waitForPort) {
    Start(port, waitForPort);
}

HttpTestServer::~HttpTestServer() {
    Stop();
    if (winsockStarted_) WSACleanup();
}

void HttpTestServer::Start(std::uint16_t port, std::chrono::milliseconds waitForPort) {
    fallback_ = std::make_shared<const HttpResponse>(HttpResponse::Status(404, "not found"));
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        ADD_FAILURE() << "WSAStartup failed";
        return;
    }
    winsockStarted_ = true;

    const auto giveUp = std::chrono::steady_clock::now() + waitForPort;
    for (;;) {
        int error = 0;
        if (Listen(port, error)) break;
        if (error != WSAEADDRINUSE || std::chrono::steady_clock::now() >= giveUp) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1:" << port << ", error " << error;
            return;
        }
        Sleep(200);
    }

    sockaddr_in bound{};
    int length = sizeof bound;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    deadline_ = std::chrono::steady_clock::now() + kDefaultLifetime;
    thread_ = std::thread([this] { Loop(); });
}

bool HttpTestServer::Listen(std::uint16_t port, int& error) {
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        error = WSAGetLastError();
        return false;
    }
    // Listening again on a port that served connections meets their TIME_WAIT: only the address
    // reuse lets the bind through then.
    BOOL on = TRUE;
    setsockopt(socket, SOL_SOCKET, port_ != 0 ? SO_REUSEADDR : SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(socket, 16) == 0) {
        listener_ = socket;
        return true;
    }
    error = WSAGetLastError();
    closesocket(socket);
    return false;
}

std::wstring HttpTestServer::SecureUrl(std::string_view path) const {
    return L"https://localhost:" + std::to_wstring(port_) + Utf8ToWide(path);
}

void HttpTestServer::RefuseConnectionsFor(std::chrono::milliseconds pause) {
    std::lock_guard lock(listenerMutex_);
    refuseUntil_ = (std::chrono::steady_clock::now() + pause).time_since_epoch().count();
    if (listener_ != INVALID_SOCKET) {
        closesocket(listener_);
        listener_ = INVALID_SOCKET;
    }
}

std::wstring HttpTestServer::Url(std::string_view path) const {
    return L"http://127.0.0.1:" + std::to_wstring(port_) + Utf8ToWide(path);
}

void HttpTestServer::Serve(const std::string& target, HttpResponse response) {
    Serve(target, std::vector<HttpResponse>{std::move(response)});
}

void HttpTestServer::Serve(const std::string& target, std::vector<HttpResponse> answers) {
    std::vector<std::shared_ptr<const HttpResponse>> scripts;
    for (HttpResponse& answer : answers) scripts.push_back(std::make_shared<const HttpResponse>(std::move(answer)));
    if (scripts.empty()) scripts.push_back(std::make_shared<const HttpResponse>(HttpResponse::Status(404)));
    std::lock_guard lock(mutex_);
    routes_[target] = std::move(scripts);
}

void HttpTestServer::ServeDefault(HttpResponse response) {
    std::lock_guard lock(mutex_);
    fallback_ = std::make_shared<const HttpResponse>(std::move(response));
}

std::vector<HttpRequestRecord> HttpTestServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> HttpTestServer::RequestedTargets() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> targets;
    for (const auto& request : requests_) targets.push_back(request.target);
    return targets;
}

std::size_t HttpTestServer::CountRequests(std::string_view target) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                  [&](const HttpRequestRecord& r) { return r.target == target; }));
}

void HttpTestServer::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(listenerMutex_);
    if (listener_ != INVALID_SOCKET) {
        closesocket(listener_);
        listener_ = INVALID_SOCKET;
    }
}

std::shared_ptr<const HttpResponse> HttpTestServer::ResponseFor(const std::string& target, int answerIndex) const {
    std::lock_guard lock(mutex_);
    const auto found = routes_.find(target);
    if (found == routes_.end()) return fallback_;
    const auto& answers = found->second;
    return answers[std::min<std::size_t>(static_cast<std::size_t>(answerIndex), answers.size() - 1)];
}

void HttpTestServer::Loop() {
    while (!stop_.load() && std::chrono::steady_clock::now() < deadline_) {
        SOCKET client = INVALID_SOCKET;
        {
            std::unique_lock lock(listenerMutex_);
            if (listener_ == INVALID_SOCKET) {
                int error = 0;
                const bool due = std::chrono::steady_clock::now().time_since_epoch().count() >= refuseUntil_.load();
                if (!due || !Listen(port_, error)) {
                    lock.unlock();
                    Sleep(10);
                    continue;
                }
            }
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(listener_, &readable);
            timeval wait{0, 50 * 1000};
            if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
            client = accept(listener_, nullptr, nullptr);
        }
        if (client == INVALID_SOCKET) continue;
        ++connections_;
        if (concurrent_.load() && workers_.size() < kMaxConnections) {
            workers_.emplace_back([this, client] { Serve(client); });
        } else {
            Serve(client);
        }
    }
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

void HttpTestServer::Hold(SOCKET client) {
    char buffer[4096];
    while (!stop_.load()) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(client, &readable);
        timeval wait{0, 50 * 1000};
        const int ready = select(0, &readable, nullptr, nullptr, &wait);
        if (ready < 0) return;
        // What the client sends is read and dropped; an end or an error means it has gone.
        if (ready > 0 && recv(client, buffer, sizeof buffer, 0) <= 0) return;
    }
}

void HttpTestServer::Serve(SOCKET client) {
    try {
        if (swallow_.load()) {
            Hold(client);
            closesocket(client);
            return;
        }
        HandleConnection(client);
    } catch (const std::exception& exception) {
        // Nothing may leave the server thread; the test hears about it instead.
        ADD_FAILURE() << "test HTTP server: " << exception.what();
    }
    closesocket(client);
}

void HttpTestServer::HandleConnection(SOCKET client) {
    u_long nonBlocking = 1;
    if (ioctlsocket(client, FIONBIO, &nonBlocking) != 0) return;

    std::string head;
    char buffer[4096];
    std::size_t end = std::string::npos;
    while ((end = head.find("\r\n\r\n")) == std::string::npos && head.size() < kMaxRequestHeadBytes) {
        if (!WaitForSocket(client, false, stop_)) return;
        const int received = recv(client, buffer, sizeof buffer, 0);
        if (received == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
        if (received <= 0) return;
        head.append(buffer, static_cast<std::size_t>(received));
        // Not HTTP at all (a TLS handshake, say): nothing to record, close at once.
        if (head[0] < 'A' || head[0] > 'Z') return;
    }
    if (end == std::string::npos) return;

    HttpRequestRecord record = ParseRequestHead(std::string_view(head).substr(0, end));
    const std::string rangeHeader = record.Header("Range");
    const std::string ifRange = record.Header("If-Range");
    const bool headOnly = record.method == "HEAD";
    int answerIndex = 0;
    {
        std::lock_guard lock(mutex_);
        answerIndex = answered_[record.target]++;
    }
    std::shared_ptr<const HttpResponse> script = ResponseFor(record.target, answerIndex);
    if (!rangeHeader.empty() && script->forRanges) script = script->forRanges;
    const HttpResponse& response = *script;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(record));
    }

    if (response.onRequest) response.onRequest();
    struct AnswerEnd {
        const HttpResponse& response;
        ~AnswerEnd() {
            if (response.afterAnswer) response.afterAnswer();
        }
    } answerEnd{response};
    PauseUnlessStopping(response.delay, stop_);

    int status = response.status;
    std::string_view body = response.body;
    std::string extraHeaders;
    std::string tampered;
    if (response.ranges == HttpResponse::Ranges::Exact) {
        extraHeaders += "Accept-Ranges: bytes\r\n";
        if (!response.etag.empty()) extraHeaders += "ETag: " + response.etag + "\r\n";
        const auto range = ClosedRange(rangeHeader);
        if (range && range->first < response.body.size()) {
            const std::size_t last = std::min(range->second, response.body.size() - 1);
            status = 206;
            const auto named = static_cast<std::int64_t>(range->first) + response.contentRangeShift;
            extraHeaders += "Content-Range: bytes " + std::to_string(named) + "-" +
                            std::to_string(named + static_cast<std::int64_t>(last - range->first)) + "/" +
                            std::to_string(response.body.size()) + "\r\n";
            const auto sent = static_cast<std::int64_t>(last - range->first + 1) + response.rangeLengthShift;
            body = body.substr(range->first, static_cast<std::size_t>(std::max<std::int64_t>(sent, 0)));
            if (response.tamperRanges) {
                tampered.assign(body);
                tampered[0] = static_cast<char>(tampered[0] ^ 0x5A);
                body = tampered;
            }
        }
    } else if (response.ranges != HttpResponse::Ranges::None) {
        extraHeaders += "Accept-Ranges: bytes\r\nETag: " + response.etag + "\r\n";
        const std::optional<std::size_t> start = RangeStart(rangeHeader);
        const bool honoured = (response.ranges == HttpResponse::Ranges::Honour && ifRange == response.etag) ||
                              response.ranges == HttpResponse::Ranges::IgnoreIfRange;
        if (honoured && start && *start < response.body.size()) {
            status = 206;
            extraHeaders += "Content-Range: bytes " + std::to_string(*start) + "-" +
                            std::to_string(response.body.size() - 1) + "/" + std::to_string(response.body.size()) +
                            "\r\n";
            body.remove_prefix(*start);
        }
    }

    std::string out = "HTTP/1.1 " + std::to_string(status) + " " +
                      (response.reason.empty() || status != response.status ? ReasonPhrase(status) : response.reason) +
                      "\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += extraHeaders;
    if (response.chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (!response.closeDelimited && !response.endless) {
        const std::uint64_t length = status == 206 ? body.size() : response.contentLength.value_or(body.size());
        out += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";

    const auto finish = [&] {
        if (response.afterBody) response.afterBody();
        PauseUnlessStopping(response.linger, stop_);
        if (response.beforeClose) response.beforeClose();
        shutdown(client, SD_SEND);
    };
    // The headers a GET would get, and no body.
    if (headOnly) {
        if (SendAll(client, out, stop_)) finish();
        return;
    }

    if (response.endless) {
        if (!SendAll(client, out, stop_)) return;
        const std::string block(65536, 'e');
        for (std::uint64_t sent = 0; sent < kEndlessBodyCap && !stop_.load(); sent += block.size()) {
            if (!SendAll(client, block, stop_)) return;
        }
        shutdown(client, SD_SEND);
        return;
    }

    // The body goes out straight from the script (no copy): tests may serve large bodies while
    // memory is deliberately short.
    const std::size_t limit = answerIndex < response.cutAnswers ? response.bodyLimit : static_cast<std::size_t>(-1);
    const std::size_t fullSize = body.size();
    body = body.substr(0, std::min(limit, body.size()));
    const bool cut = body.size() < fullSize;
    if (response.chunked && fullSize != 0) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", fullSize);
        out += size;
    }
    if (!SendAll(client, out, stop_)) return;
    if (response.trickleBytes > 0) {
        const std::size_t burst = std::min(response.burstBytes, body.size());
        if (!SendAll(client, body.substr(0, burst), stop_)) return;
        body.remove_prefix(burst);
        if (response.afterBurst) response.afterBurst();
        while (!body.empty() && !stop_.load()) {
            const std::size_t piece = std::min(response.trickleBytes, body.size());
            if (!SendAll(client, body.substr(0, piece), stop_)) return;
            body.remove_prefix(piece);
            PauseUnlessStopping(response.trickleInterval, stop_);
        }
        if (!body.empty()) return;
    } else if (!SendAll(client, body, stop_)) {
        return;
    }
    if (response.chunked && !cut && !SendAll(client, fullSize == 0 ? "0\r\n\r\n" : "\r\n0\r\n\r\n", stop_)) return;
    finish();
}

}  // namespace quorvel::test
