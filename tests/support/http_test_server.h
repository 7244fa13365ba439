// A scripted HTTP/1.1 server on 127.0.0.1 for tests, running on its own thread inside the test
// process (Winsock). Each path gets a scripted answer: status, headers, body, a body cut off after
// some bytes, a wrong Content-Length, a delay, a redirect. Every request it receives is recorded, so
// a test can check what the client asked for (path, User-Agent, ...).
//
//   test::HttpTestServer server;                       // port chosen by binding port 0
//   server.Serve("/update/manifest.txt", test::HttpResponse::Ok("Main.exe|2|..."));
//   server.Serve("/gone", test::HttpResponse::Status(404));
//   std::wstring url = server.Url("/update/manifest.txt");   // L"http://127.0.0.1:PORT/update/..."
//   ... run the client ...
//   EXPECT_EQ(server.Requests().at(0).Header("User-Agent"), "QuorvelLauncher/1.0");
//
// Faults for retry tests: a target can answer a sequence (503 twice, then the file), the server
// can refuse connections for a while and come back on the same port, or accept connections and
// never say a word (an `https` URL to it is a TLS handshake that never completes).
//
// Connections are served one at a time unless `ServeConcurrently` was called, one request per
// connection ("Connection: close"). The accept loop polls a stop flag and ends by itself after
// `lifetime` even if the test never stops it; every socket read and write is bounded by a time-out,
// and every wait on a client and every pause ends when the server stops, so a body the client
// never reads holds up no test's end. HEAD gets the headers a GET would get, without the body.
// Unscripted paths get 404.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::test {

// One scripted answer. Sent in this order: `onRequest`, `delay`, status line and headers, body (cut
// to `bodyLimit` bytes), `afterBody`, `linger`, `beforeClose`, then the connection is closed.
struct HttpResponse {
    int status = 200;
    std::string reason;  // empty: the usual phrase for the status
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Content-Length sent; nullopt sends the body's real length.
    std::optional<std::uint64_t> contentLength;
    // No Content-Length at all: the body ends when the connection closes.
    bool closeDelimited = false;
    // Body sent as one chunk of "Transfer-Encoding: chunked" plus the final empty chunk.
    bool chunked = false;
    // Stop after this many body bytes (a connection that dies mid-body). For chunked bodies the
    // final chunk is then never sent either.
    std::size_t bodyLimit = static_cast<std::size_t>(-1);
    // Only the first `cutAnswers` answers of this target are cut to `bodyLimit`; later ones are whole.
    int cutAnswers = 1 << 30;
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds linger{0};
    // The body goes out `trickleBytes` at a time with `trickleInterval` between pieces, after its
    // first `burstBytes` at once; `afterBurst` runs when those are out.
    std::size_t trickleBytes = 0;
    std::chrono::milliseconds trickleInterval{0};
    std::size_t burstBytes = 0;
    std::function<void()> afterBurst;
    // After the headers (no Content-Length), bytes without end until the client goes away.
    bool endless = false;
    // Ranges: `Advertise` sends "Accept-Ranges: bytes" and `etag` but always answers whole;
    // `Honour` also answers "Range: bytes=N-" with 206 when "If-Range" matches `etag`;
    // `IgnoreIfRange` answers every such range with 206, whatever "If-Range" says; `Exact` answers
    // "Range: bytes=N-M" (without If-Range) with 206 and those bytes, as a static site does.
    enum class Ranges { None, Advertise, Honour, IgnoreIfRange, Exact } ranges = Ranges::None;
    // Faults of `Exact` answers: the Content-Range names bytes this far off the ones sent, the
    // first byte of every ranged body is flipped, or the body and its Content-Length are this many
    // bytes longer (more of the file) or shorter than the range the Content-Range names.
    std::int64_t contentRangeShift = 0;
    bool tamperRanges = false;
    std::int64_t rangeLengthShift = 0;
    // A request with a Range header gets this answer instead: a site whose ranges alone fail.
    std::shared_ptr<const HttpResponse> forRanges;
    // Empty: `Exact` answers carry no validator at all.
    std::string etag = "\"v1\"";
    // Run on the server thread; they may set a client's cancel flag and the like.
    std::function<void()> onRequest;
    std::function<void()> afterBody;  // the (cut) body is out: a stall that follows starts here
    std::function<void()> beforeClose;
    // Once the answer is over, however it ended (all sent, cut, or the client gone): with
    // `onRequest`, it tells which answers are in flight at once.
    std::function<void()> afterAnswer;

    static HttpResponse Ok(std::string body);
    static HttpResponse Status(int status, std::string body = {});
    static HttpResponse Redirect(int status, std::string location);
    // A status with "Retry-After: `seconds`".
    static HttpResponse RetryAfter(int status, int seconds);
};

struct HttpRequestRecord {
    std::string method;
    std::string target;  // request target as sent: path and query, still percent-encoded
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;

    // First header of that name (case-insensitive); empty when absent.
    std::string Header(std::string_view name) const;
};

class HttpTestServer {
public:
    // Binds 127.0.0.1 on a port the system picks.
    HttpTestServer();
    // Binds 127.0.0.1:port; when the port is busy, retries for up to `waitForPort` before failing
    // the test (for suites whose addresses are compiled in).
    HttpTestServer(std::uint16_t port, std::chrono::milliseconds waitForPort);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // False when the socket could not be set up; the constructor has already added a test failure.
    bool ok() const { return listener_ != INVALID_SOCKET; }
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path` (which should begin with '/').
    std::wstring Url(std::string_view path = "/") const;
    // "https://localhost:PORT" followed by `path`: only of use with `SwallowConnections`, as this
    // server speaks no TLS.
    std::wstring SecureUrl(std::string_view path = "/") const;

    // Scripts the answer for one request target (exact match, percent-encoding included).
    // Re-scripting a target replaces its answer.
    void Serve(const std::string& target, HttpResponse response);
    // The n-th request of `target` gets `answers[n]`, and every later one the last answer.
    void Serve(const std::string& target, std::vector<HttpResponse> answers);
    // Answer for targets that have no script (404 by default).
    void ServeDefault(HttpResponse response);
    // Each connection on its own thread from now on, so several clients are served at once.
    void ServeConcurrently() { concurrent_ = true; }
    // Closes the listening socket now and listens again on the same port after `pause`, so
    // connections meanwhile are refused. Connections already accepted go on.
    void RefuseConnectionsFor(std::chrono::milliseconds pause);
    // From now on every connection is accepted and then held without reading or sending, until
    // the client goes away or the server stops.
    void SwallowConnections() { swallow_ = true; }
    // Connections accepted so far (swallowed ones included).
    std::size_t Connections() const { return connections_.load(); }

    std::vector<HttpRequestRecord> Requests() const;
    std::vector<std::string> RequestedTargets() const;
    std::size_t CountRequests(std::string_view target) const;

    // Stops accepting and waits for the server thread; the destructor does it too.
    void Stop();

    static constexpr std::chrono::seconds kDefaultLifetime{120};

private:
    void Start(std::uint16_t port, std::chrono::milliseconds waitForPort);
    bool Listen(std::uint16_t port, int& error);
    void Loop();
    void Hold(SOCKET client);
    void HandleConnection(SOCKET client);
    void Serve(SOCKET client);
    std::shared_ptr<const HttpResponse> ResponseFor(const std::string& target, int answerIndex) const;

    SOCKET listener_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    bool winsockStarted_ = false;
    std::atomic<bool> stop_{false};
    std::chrono::steady_clock::time_point deadline_;
    std::thread thread_;
    std::atomic<bool> concurrent_{false};
    std::atomic<bool> swallow_{false};
    std::atomic<std::size_t> connections_{0};
    // While set, the listener is closed; the accept thread listens again once it has passed.
    std::atomic<std::chrono::steady_clock::rep> refuseUntil_{0};
    std::mutex listenerMutex_;
    std::vector<std::thread> workers_;  // used by the accept thread only

    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::shared_ptr<const HttpResponse>>> routes_;
    std::shared_ptr<const HttpResponse> fallback_;
    std::vector<HttpRequestRecord> requests_;
    std::map<std::string, int> answered_;
};

}  // namespace quorvel::test
