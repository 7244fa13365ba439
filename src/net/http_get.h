// One HTTP(S) GET layer over WinHTTP for every download of the launcher and its tools. A session
// (`HttpSession`) holds the options and the WinHTTP session handle, so kept-alive connections are
// reused across its transfers; `Get` streams one answer's body into a caller's `TransferSink`.
// The transfer owns how the bytes arrive (request, time-outs, completeness, retries, cancel); the
// sink owns where they go. Failures come back as a `TransferFailure` that each caller words.
//
// WinHTTP runs asynchronously underneath (net/winhttp_request.h), so a waiting transfer wakes the
// moment its cancel or stop signal is set, even when the server has stopped sending, and its own
// time-outs hold.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "net/request_closer.h"
#include "net/retry_policy.h"
#include "util/error_code.h"
#include "util/handles.h"
#include "util/stop_signal.h"

namespace quorvel {

inline constexpr const wchar_t* kUserAgent = L"QuorvelLauncher/1.0";

inline constexpr int kResolveTimeoutMs = 10000;
inline constexpr int kConnectTimeoutMs = 10000;
inline constexpr int kSendTimeoutMs = 30000;
inline constexpr int kReceiveTimeoutMs = 30000;

// The most one read of a body asks for. WinHTTP hands over at most what has arrived (under Wine
// one TLS record, 16 KiB), so a larger buffer only costs memory; below 128 KiB the heap serves it
// from memory it already has instead of a fresh mapping for every request.
inline constexpr std::size_t kMemoryChunkBytes = 65536;
inline constexpr std::size_t kFileChunkBytes = 65536;

struct HttpSessionOptions {
    std::wstring userAgent = kUserAgent;
    int resolveTimeoutMs = kResolveTimeoutMs;
    int connectTimeoutMs = kConnectTimeoutMs;
    int sendTimeoutMs = kSendTimeoutMs;
    // Also the bound of the wait for the response headers.
    int receiveTimeoutMs = kReceiveTimeoutMs;
    // A body that brings fewer than `lowSpeedBytes` within any `lowSpeedWindow`, or less than
    // `lowSpeedFloorBytesPerSecond` on average once a window has passed since its first byte, has
    // timed out (0: no floor).
    std::uint64_t lowSpeedBytes = 1024;
    std::chrono::milliseconds lowSpeedWindow{60000};
    std::uint64_t lowSpeedFloorBytesPerSecond = 1024;
    // HTTPS never redirects down to plain HTTP unless a caller asks for it.
    DWORD redirectPolicy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    // Further attempts after a passing failure (net/retry_policy.h); no waits, no retries.
    RetrySchedule retry;
    // Where the spread of the session's waits starts (each transfer draws its own waits from it);
    // nullopt: a seed from the system's random source, new for every session.
    std::optional<std::uint64_t> retrySeed;
    // Connections to one server at once (WinHTTP's own default differs between systems); 0 leaves it.
    int maxConnectionsPerServer = 0;
};

// Where a failed transfer stopped. `code` is a Windows or WinHTTP error code where one applies.
enum class TransferStep {
    None,
    Url,          // the URL cannot be split
    Session,      // WinHttpOpen
    Connect,      // WinHttpConnect
    OpenRequest,  // WinHttpOpenRequest
    Send,         // sending, or waiting for the response headers
    Status,       // not a 2xx answer (`httpStatus`, 0 when unreadable)
    Read,         // the body broke off, timed out or ended short of its announced or expected length
    TooLarge,     // more body than the transfer's limit
    Short,        // a complete answer (its announced length all there) shorter than the expected
                  // bytes, or a resume refused as beyond the file's end (416): the file is too short
    Changed,      // a resumed answer came from another version of the file, also after starting over
    Sink,         // the sink refused the bytes (`code` and the sink's own detail)
    Range,        // a range request answered with anything but exactly the bytes asked for
    Cancelled,
};

struct TransferFailure {
    TransferStep step = TransferStep::None;
    DWORD code = 0;
    DWORD httpStatus = 0;
    // A wait of `Send` (connect, TLS handshake, headers) or `Read` ran out, whatever code WinHTTP gave.
    bool timedOut = false;
    // Set when the transfer gave up for want of time, its last failure being one that may pass: the
    // wait its next attempt was due after (the server's Retry-After, or the drawn step).
    std::optional<std::chrono::milliseconds> retryWait = std::nullopt;
};

// The code of a failed transfer as its step gives it: the HTTP status of an answer refused for
// its status or its range, the Windows or WinHTTP code (the sink's, for a `Sink` failure) otherwise.
inline ErrorCode TransferCode(const TransferFailure& failure) {
    if (failure.step == TransferStep::Status || failure.step == TransferStep::Range) {
        return HttpStatusCode(failure.httpStatus);
    }
    return WindowsCode(failure.code);
}

// Whether the server had answered when the attempt failed (a status, a body that broke off or was
// wrong), as against a failure before any answer or on this side.
bool ServerAnswered(const TransferFailure& failure);

// Whether a failed transfer is the host's doing rather than ours or the player's: it answered
// wrongly or not at all once asked, so another host holding the same file may deliver it.
bool HostCouldNotDeliver(const TransferFailure& failure);

// Told as a transfer starts to wait before trying again, again each time the whole seconds left of
// the wait drop by one (so that a countdown moves), and once the next attempt goes out.
struct RetryNotice {
    TransferFailure failure;          // what the last attempt met
    // What is left of the pause, as the transfer will wait it (drawn within its step, or the
    // server's Retry-After); 0 once the attempt goes out.
    std::chrono::milliseconds wait{};
    bool waiting = false;
    // A later notice of the same wait, for its countdown: no new failure, no new attempt.
    bool again = false;
};

// A pause before a transfer's first attempt: until `until`, after `after` (the failure of an
// earlier transfer whose server asked to be left alone that long).
struct RetryHoldoff {
    std::chrono::steady_clock::time_point until;
    TransferFailure after;
};

// Where a body may be taken up again: the bytes a sink holds from its start, and the validator
// (ETag or Last-Modified) of the version they are of, empty where the server named none.
struct ResumePoint {
    std::uint64_t offset = 0;
    std::wstring validator;
    bool entityTag = false;  // the validator is an ETag, which a 206 must carry again
};

// Receives one body. `Begin` comes once a 2xx answer is there, before any byte: at offset 0 the sink
// starts empty; at a larger offset (a resumed transfer) it keeps exactly its first `offset` bytes.
// A false return ends the transfer as a `Sink` failure with the given code.
class TransferSink {
public:
    virtual ~TransferSink() = default;
    virtual bool Begin(std::uint64_t offset, DWORD& code) = 0;
    virtual bool Write(const char* data, std::size_t size, DWORD& code) = 0;
    virtual bool Finish(DWORD& code) = 0;
    virtual std::size_t ChunkBytes() const = 0;
};

struct TransferRequest {
    // Either signal set ends the transfer at once, also inside a blocked network wait.
    const StopSignal* cancel = nullptr;
    const StopSignal* stop = nullptr;
    // More body than this is a `TooLarge` failure; the exceeding read is not written.
    std::optional<std::uint64_t> maxBytes;
    // Bytes the sink holds, kept up to date while the body arrives (lowered when a retry starts over).
    std::atomic<std::uint64_t>* received = nullptr;
    // The body's known length: one that ends before it broke off, whatever the answer announced.
    std::optional<std::uint64_t> expectedBytes;
    // Give up after the schedule's short budget, so that a caller with another host asks it soon.
    bool shortRetryBudget = false;
    // No attempt starts after this, whatever the budget would allow (the end of a budget the caller
    // shares among several transfers).
    std::optional<std::chrono::steady_clock::time_point> giveUpAt;
    // Waited before the first attempt, told through onRetry like any other wait.
    std::optional<RetryHoldoff> holdoff;
    // The sink already holds the body's first `offset` bytes, from an earlier transfer: the first
    // attempt asks for the rest, with If-Range where there is a validator (without one, the caller
    // checks the whole body's digest). An answer with the whole body starts the sink over.
    std::optional<ResumePoint> resumeFrom;
    // Filled as the transfer ends: the bytes it left in the sink and the validator they are of.
    ResumePoint* resumable = nullptr;
    // Attempts of this transfer at the server right now (making the connection, waiting for the
    // answer, reading the body): raised as each starts and lowered as it ends, never during a wait.
    std::atomic<std::uint32_t>* attemptsOut = nullptr;
    // Called on the transfer's thread; must not throw.
    std::function<void(const RetryNotice&)> onRetry;
    // Waits and budget drawn with other transfers rather than the transfer's own (the ranges of
    // one file share one); not owned.
    SharedBackoff* sharedBackoff = nullptr;
    // Only these bytes of the file (`Range: bytes=first-last`): the answer must be a 206 whose
    // Content-Range `acceptRange` takes, with a Content-Length (when it has one) and a body no
    // longer than the range; anything else is a `Range` failure, not retried. A range
    // that breaks off is asked again whole (the sink's Begin(0)). Set maxBytes and expectedBytes
    // to the length as well.
    struct ByteRange {
        std::uint64_t first = 0;
        std::uint64_t length = 0;
    };
    std::optional<ByteRange> range;
    std::function<bool(const std::wstring& contentRange)> acceptRange;
    // Set as each 2xx answer comes, before the sink's Begin: whether it says that the server
    // answers byte ranges ("Accept-Ranges: bytes").
    bool* acceptsRanges = nullptr;
};

// Safe to use from several threads at once: each `Get` has its own connection and request handle.
// The destructor waits until every request a transfer abandoned has been closed.
class HttpSession {
public:
    explicit HttpSession(HttpSessionOptions options = {});
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    bool Get(const std::wstring& url, TransferSink& sink, const TransferRequest& request, TransferFailure& failure);

private:
    HINTERNET Handle(DWORD& code);
    void NoteAnswered(const std::wstring& server);
    bool HasAnswered(const std::wstring& server);

    HttpSessionOptions options_;
    std::uint64_t retrySeed_;
    std::atomic<std::uint64_t> transfers_{0};
    std::mutex mutex_;
    UniqueWinHttp session_;
    // Servers ("host:port") that answered a request of this session: their certificate was
    // accepted, so a later failed handshake with them is the link's, not the certificate's.
    std::set<std::wstring> answered_;
    // Declared after the session handle, so its requests are closed before the session is.
    RequestCloser closer_;
};

}  // namespace quorvel
