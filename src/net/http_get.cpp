// HttpSession::Get: the GET policy over the asynchronous requests of winhttp_request.h. Every
// blocking step is a wait on the request's completion that also ends the moment the cancel or stop
// signal is set, with the step deadlines and the low-speed rule held while WinHTTP works. A body
// that broke off is retried, resumed where the first answer named its version.
#include "net/http_get.h"

#include <algorithm>
#include <new>

#include "net/winhttp_request.h"
#include "util/exception_boundary.h"
#include "util/strings.h"

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

CancelFlags FlagsOf(const TransferRequest& request) { return CancelFlags{request.cancel, request.stop}; }

bool Cancelled(const TransferRequest& request) { return FlagsOf(request).Set(); }

void SetReceived(const TransferRequest& request, std::uint64_t bytes) {
    if (request.received != nullptr) request.received->store(bytes);
}

// What the first answer allows for a retry after a body that broke off.
struct ResumePlan {
    bool known = false;
    std::wstring validator;  // empty: start over
};

void LearnResume(HINTERNET request, ResumePlan& plan) {
    if (plan.known) return;
    plan.known = true;
    const auto ranges = TextHeader(request, WINHTTP_QUERY_ACCEPT_RANGES);
    if (!ranges || ToLowerWide(*ranges).find(L"bytes") == std::wstring::npos) return;
    if (auto tag = TextHeader(request, WINHTTP_QUERY_ETAG); tag && !tag->empty()) {
        plan.validator = *tag;
    } else if (auto modified = TextHeader(request, WINHTTP_QUERY_LAST_MODIFIED); modified && !modified->empty()) {
        plan.validator = *modified;
    }
    // The validator goes back into a request header: a line break in it would add headers of the
    // server's choosing, so such a value means no resume at all.
    const bool plain = std::all_of(plan.validator.begin(), plan.validator.end(),
                                   [](wchar_t c) { return c >= 0x20 && c != 0x7F; });
    if (!plain) plan.validator.clear();
}

// Tracks the low-speed rule over one body.
class Pace {
public:
    Pace(const HttpSessionOptions& options, std::uint64_t received)
        : bytes_(options.lowSpeedBytes), window_(options.lowSpeedWindow), start_(Clock::now()), startBytes_(received) {}

    Clock::time_point WindowEnd() const { return start_ + window_; }

    // False when a whole window has passed with too few bytes.
    bool Holds(std::uint64_t received) {
        const auto now = Clock::now();
        if (now < WindowEnd()) return true;
        if (received - startBytes_ < bytes_) return false;
        start_ = now;
        startBytes_ = received;
        return true;
    }

private:
    std::uint64_t bytes_;
    Clock::duration window_;
    Clock::time_point start_;
    std::uint64_t startBytes_;
};

struct Attempt {
    bool ok = false;
    bool retryable = false;
    TransferFailure failure;
};

// Some WinHTTP builds (Wine's) pass a socket's time-out on as it is; the player reads one text for
// every time-out.
DWORD NormalisedCode(DWORD code) {
    constexpr DWORD kSocketTimedOut = 10060;  // WSAETIMEDOUT
    return code == kSocketTimedOut || code == ERROR_TIMEOUT ? static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT) : code;
}

Attempt Failed(TransferStep step, DWORD code = 0, DWORD status = 0, bool retryable = false) {
    Attempt attempt;
    attempt.failure = TransferFailure{step, NormalisedCode(code), status};
    attempt.retryable = retryable;
    return attempt;
}

// Waits for the operation just started; the failure when it does not complete in time.
std::optional<Attempt> AwaitStep(AsyncRequest& request, Clock::time_point until, const TransferRequest& flags,
                                 TransferStep step) {
    switch (request.Await(until, FlagsOf(flags))) {
        case AsyncRequest::Wait::Completed: {
            const DWORD error = request.state().error;
            if (error == 0) return std::nullopt;
            return Failed(step, error);
        }
        case AsyncRequest::Wait::Cancelled:
            return Failed(TransferStep::Cancelled);
        case AsyncRequest::Wait::Deadline:
            break;
    }
    return Failed(step, ERROR_WINHTTP_TIMEOUT);
}

// One request and its body, resumed at `offset` when that is not 0 (only with a validator to send).
// `held` follows what the sink holds.
Attempt RunAttempt(HINTERNET session, const CrackedUrl& url, const HttpSessionOptions& options, TransferSink& sink,
                   const TransferRequest& flags, ResumePlan& plan, std::uint64_t offset, std::uint64_t& held) {
    if (Cancelled(flags)) return Failed(TransferStep::Cancelled);
    UniqueWinHttp connection(WinHttpConnect(session, url.host.c_str(), url.port, 0));
    if (!connection) return Failed(TransferStep::Connect, GetLastError());

    AsyncRequest request;
    DWORD code = 0;
    if (!request.Open(connection.get(), url.path, url.secure, code)) return Failed(TransferStep::OpenRequest, code);

    DWORD policy = options.redirectPolicy;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD responseTimeout = static_cast<DWORD>(options.receiveTimeoutMs);
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout, sizeof responseTimeout);

    std::wstring headers;
    const bool resuming = offset > 0;
    if (resuming) headers = L"Range: bytes=" + std::to_wstring(offset) + L"-\r\nIf-Range: " + plan.validator + L"\r\n";

    request.Arm();
    if (!WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0,
                            request.context())) {
        return Failed(TransferStep::Send, GetLastError());
    }
    // Some WinHTTP builds read the response headers before they report the send complete.
    const auto sendUntil =
        Clock::now() + std::chrono::milliseconds(options.sendTimeoutMs) + std::chrono::milliseconds(options.receiveTimeoutMs);
    if (auto failed = AwaitStep(request, sendUntil, flags, TransferStep::Send)) return *failed;

    request.Arm();
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return Failed(TransferStep::Send, GetLastError());
    const auto headersUntil = Clock::now() + std::chrono::milliseconds(options.receiveTimeoutMs);
    if (auto failed = AwaitStep(request, headersUntil, flags, TransferStep::Send)) return *failed;

    DWORD status = 0;
    DWORD length = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &length, WINHTTP_NO_HEADER_INDEX)) {
        status = 0;
    }
    if (status < 200 || status > 299) return Failed(TransferStep::Status, 0, status);
    if (resuming) {
        if (status == 206) {
            if (!RangeStartsAt(request.get(), offset)) return Failed(TransferStep::Status, 0, status);
        } else {
            // The file changed or the server ignores ranges: this answer is the whole body.
            offset = 0;
        }
    }
    LearnResume(request.get(), plan);

    const std::optional<std::uint64_t> announced = AnnouncedLength(request.get());
    if (flags.maxBytes && announced && offset + *announced > *flags.maxBytes) return Failed(TransferStep::TooLarge);

    if (!sink.Begin(offset, code)) return Failed(TransferStep::Sink, code);
    held = offset;
    SetReceived(flags, offset);

    AsyncState& state = request.state();
    try {
        state.buffer.assign(std::max<std::size_t>(sink.ChunkBytes(), 1), 0);
    } catch (const std::bad_alloc&) {
        return Failed(TransferStep::Read, ERROR_NOT_ENOUGH_MEMORY);
    }
    std::uint64_t body = 0;  // bytes of this answer
    Pace pace(options, offset);
    // Awaits the read step just started, with the receive time-out and the low-speed rule.
    const auto awaitRead = [&]() -> std::optional<Attempt> {
        const auto readUntil = Clock::now() + std::chrono::milliseconds(options.receiveTimeoutMs);
        for (;;) {
            const auto wait = request.Await(std::min(readUntil, pace.WindowEnd()), FlagsOf(flags));
            if (wait == AsyncRequest::Wait::Cancelled) return Failed(TransferStep::Cancelled);
            if (!pace.Holds(offset + body)) return Failed(TransferStep::Read, ERROR_WINHTTP_TIMEOUT, 0, true);
            if (wait == AsyncRequest::Wait::Completed) break;
            if (Clock::now() >= readUntil) return Failed(TransferStep::Read, ERROR_WINHTTP_TIMEOUT, 0, true);
        }
        if (state.error != 0) return Failed(TransferStep::Read, state.error, 0, true);
        return std::nullopt;
    };
    for (;;) {
        if (Cancelled(flags)) return Failed(TransferStep::Cancelled);
        // Asking what has arrived first lets each read end with what is there, not with a full buffer.
        request.Arm();
        if (!WinHttpQueryDataAvailable(request.get(), nullptr)) return Failed(TransferStep::Read, GetLastError(), 0, true);
        if (auto failed = awaitRead()) return *failed;
        const DWORD available = state.bytes;
        if (available > 0) {
            request.Arm();
            const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(available, state.buffer.size()));
            if (!WinHttpReadData(request.get(), state.buffer.data(), wanted, nullptr)) {
                return Failed(TransferStep::Read, GetLastError(), 0, true);
            }
            if (auto failed = awaitRead()) return *failed;
        }
        const DWORD read = state.bytes;
        if (read == 0) {
            // A connection that dies mid-body ends the reading like a complete body would.
            if (announced && body != *announced) return Failed(TransferStep::Read, ERROR_HANDLE_EOF, 0, true);
            if (!sink.Finish(code)) return Failed(TransferStep::Sink, code);
            Attempt done;
            done.ok = true;
            return done;
        }
        if (flags.maxBytes && offset + body + read > *flags.maxBytes) return Failed(TransferStep::TooLarge);
        if (!sink.Write(state.buffer.data(), read, code)) return Failed(TransferStep::Sink, code);
        body += read;
        held = offset + body;
        SetReceived(flags, held);
        if (!pace.Holds(offset + body)) return Failed(TransferStep::Read, ERROR_WINHTTP_TIMEOUT, 0, true);
    }
}

}  // namespace

HttpSession::HttpSession(HttpSessionOptions options) : options_(std::move(options)) {}

HttpSession::~HttpSession() = default;

HINTERNET HttpSession::Handle(DWORD& code) {
    std::lock_guard lock(mutex_);
    if (session_) return session_.get();
    session_.reset(WinHttpOpen(options_.userAgent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    // Systems before Windows 8.1 know no automatic proxy and refuse the access type itself.
    if (!session_ && GetLastError() == ERROR_INVALID_PARAMETER) {
        session_.reset(WinHttpOpen(options_.userAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    }
    if (!session_) {
        code = GetLastError();
        return nullptr;
    }
    WinHttpSetTimeouts(session_.get(), options_.resolveTimeoutMs, options_.connectTimeoutMs, options_.sendTimeoutMs,
                       options_.receiveTimeoutMs);
    DWORD responseTimeout = static_cast<DWORD>(options_.receiveTimeoutMs);
    WinHttpSetOption(session_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout, sizeof responseTimeout);
    return session_.get();
}

bool HttpSession::Get(const std::wstring& url, TransferSink& sink, const TransferRequest& request,
                      TransferFailure& failure) {
    return Guarded(
        [&] {
            CrackedUrl cracked;
            if (!CrackUrl(url, cracked)) {
                failure = TransferFailure{TransferStep::Url, 0, 0};
                return false;
            }
            DWORD code = 0;
            const HINTERNET session = Handle(code);
            if (session == nullptr) {
                failure = TransferFailure{TransferStep::Session, code, 0};
                return false;
            }
            ResumePlan plan;
            std::uint64_t held = 0;
            for (int attempt = 0;; ++attempt) {
                // Resume only where the first answer named its version; otherwise start over.
                const std::uint64_t offset = plan.validator.empty() ? 0 : held;
                Attempt result = RunAttempt(session, cracked, options_, sink, request, plan, offset, held);
                if (result.ok) return true;
                if (!result.retryable || attempt >= options_.retries || Cancelled(request)) {
                    failure = result.failure;
                    return false;
                }
            }
        },
        [&](std::uint32_t code) {
            failure = TransferFailure{TransferStep::Read, code != 0 ? static_cast<DWORD>(code) : DWORD{ERROR_INTERNAL_ERROR}, 0};
            return false;
        });
}

}  // namespace quorvel
