// HttpSession::Get: the GET policy over the asynchronous requests of winhttp_request.h. Every
// blocking step is a wait on the request's completion that also ends the moment the cancel or stop
// signal is set, with the step deadlines and the low-speed rule held while WinHTTP works. A passing
// failure (net/retry_policy.h) is tried again after a wait on the same signals, a body that broke
// off resumed where the first answer named its version.
#include "net/http_get.h"

#include <bcrypt.h>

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
    std::wstring etag;       // the validator when it is an ETag, which a 206 must carry again
};

bool AcceptsByteRanges(HINTERNET request) {
    const auto ranges = TextHeader(request, WINHTTP_QUERY_ACCEPT_RANGES);
    return ranges && ToLowerWide(*ranges).find(L"bytes") != std::wstring::npos;
}

void LearnResume(HINTERNET request, ResumePlan& plan) {
    if (plan.known) return;
    plan.known = true;
    if (!AcceptsByteRanges(request)) return;
    if (auto tag = TextHeader(request, WINHTTP_QUERY_ETAG); tag && !tag->empty()) {
        plan.validator = *tag;
        plan.etag = *tag;
    } else if (auto modified = TextHeader(request, WINHTTP_QUERY_LAST_MODIFIED); modified && !modified->empty()) {
        plan.validator = *modified;
    }
    // The validator goes back into a request header: a line break in it would add headers of the
    // server's choosing, so such a value means no resume at all.
    const bool plain = std::all_of(plan.validator.begin(), plan.validator.end(),
                                   [](wchar_t c) { return c >= 0x20 && c != 0x7F; });
    if (!plain) {
        plan.validator.clear();
        plan.etag.clear();
    }
}

struct Attempt {
    bool ok = false;
    TransferFailure failure;
    std::optional<std::chrono::milliseconds> retryAfter;
    bool slow = false;         // ended by the low-speed rule
    bool requestSent = false;  // the request had gone out on a working connection
};

// Some WinHTTP builds (Wine's) pass a socket's time-out on as it is; the player reads one text for
// every time-out. Once the request is out, a code of the TLS layer (Wine's SEC_E_INCOMPLETE_MESSAGE
// for a record that broke off) or any other status code is a connection that broke, and the player
// reads it as one rather than as an unknown number.
DWORD NormalisedCode(DWORD code, bool requestSent) {
    constexpr DWORD kSocketTimedOut = 10060;  // WSAETIMEDOUT
    if (code == kSocketTimedOut || code == ERROR_TIMEOUT) return ERROR_WINHTTP_TIMEOUT;
    const bool tlsLayer = code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR || (code & 0x80000000u) != 0;
    if (requestSent && tlsLayer) return ERROR_WINHTTP_CONNECTION_ERROR;
    return code;
}

Attempt Failed(TransferStep step, DWORD code = 0, DWORD status = 0, bool requestSent = false) {
    Attempt attempt;
    const DWORD normalised = NormalisedCode(code, requestSent);
    attempt.failure = TransferFailure{step, normalised, status, normalised == ERROR_WINHTTP_TIMEOUT};
    attempt.requestSent = requestSent;
    return attempt;
}

Attempt TimedOut(TransferStep step) { return Failed(step, ERROR_WINHTTP_TIMEOUT); }

// A body is only ever read once its request went out.
Attempt ReadFailed(DWORD code) { return Failed(TransferStep::Read, code, 0, true); }

// Whether another attempt may fare better.
bool IsPassing(const Attempt& attempt) {
    const TransferFailure& failure = attempt.failure;
    switch (failure.step) {
        case TransferStep::Status:
            return IsPassingStatus(failure.httpStatus);
        case TransferStep::Send:
        case TransferStep::Read:
            return failure.timedOut || IsPassingNetworkFailure(failure.code, attempt.requestSent);
        default:
            return false;
    }
}


// An error WinHTTP reports only after its own time-out has run (Wine's handshake that never
// completes reads 12157 after the receive time-out) is a time-out, whatever its code but a
// certificate verdict.
Clock::duration OwnTimeoutFloor(const HttpSessionOptions& options) {
    const int shortest = std::min({options.connectTimeoutMs, options.sendTimeoutMs, options.receiveTimeoutMs});
    return std::chrono::milliseconds(shortest * 9 / 10);
}

void Notify(const TransferRequest& request, const TransferFailure& failure, std::chrono::milliseconds wait,
            bool waiting, bool again = false) {
    if (request.onRetry) request.onRetry(RetryNotice{failure, wait, waiting, again});
}

// The pause before an attempt after `failure`, told as it starts, each time its whole seconds left
// drop by one and as it ends; false when a flag ended it.
bool PauseBeforeRetry(std::chrono::milliseconds wait, const TransferRequest& request, const TransferFailure& failure) {
    using std::chrono::seconds;
    const auto until = Clock::now() + wait;
    Notify(request, failure, wait, true);
    auto shown = std::chrono::ceil<seconds>(wait);
    bool waited = true;
    for (;;) {
        if (Cancelled(request)) {
            waited = false;
            break;
        }
        const auto now = Clock::now();
        if (now >= until) break;
        const auto left = until - now;
        const auto wholeLeft = std::chrono::ceil<seconds>(left);
        if (wholeLeft < shown) {
            shown = wholeLeft;
            Notify(request, failure, std::chrono::duration_cast<std::chrono::milliseconds>(left), true, true);
        }
        const HANDLE cancel = request.cancel != nullptr ? request.cancel->handle() : nullptr;
        const HANDLE stop = request.stop != nullptr ? request.stop->handle() : nullptr;
        WaitForAny({cancel, stop}, std::min(until, until - (wholeLeft - seconds(1))) - now);
    }
    Notify(request, failure, std::chrono::milliseconds(0), false);
    return waited;
}

// Counts an attempt as out at the server for as long as it lives.
class AttemptOut {
public:
    explicit AttemptOut(std::atomic<std::uint32_t>* counter) : counter_(counter) {
        if (counter_ != nullptr) ++*counter_;
    }
    ~AttemptOut() {
        if (counter_ != nullptr) --*counter_;
    }
    AttemptOut(const AttemptOut&) = delete;
    AttemptOut& operator=(const AttemptOut&) = delete;

private:
    std::atomic<std::uint32_t>* counter_;
};

// Waits for the operation just started; the failure when it does not complete in time.
std::optional<Attempt> AwaitStep(AsyncRequest& request, Clock::time_point until, const TransferRequest& flags,
                                 TransferStep step, Clock::duration ownTimeoutFloor) {
    const auto started = Clock::now();
    switch (request.Await(until, FlagsOf(flags))) {
        case AsyncRequest::Wait::Completed: {
            const DWORD error = request.state().error;
            if (error == 0) return std::nullopt;
            // Where the system reports its verdict beside the code, a refused certificate may come
            // as a channel error; it is final all the same.
            const DWORD code = request.CertificateRefused() ? static_cast<DWORD>(ERROR_WINHTTP_SECURE_FAILURE) : error;
            if (Clock::now() - started >= ownTimeoutFloor && !IsCertificateVerdict(code)) return TimedOut(step);
            return Failed(step, code, 0, request.RequestSent());
        }
        case AsyncRequest::Wait::Cancelled:
            return Failed(TransferStep::Cancelled);
        case AsyncRequest::Wait::Deadline:
            break;
    }
    return TimedOut(step);
}

// One request and its body, resumed at `offset` when that is not 0 (with If-Range where there is a
// validator to send). `held` follows what the sink holds.
Attempt RunAttempt(HINTERNET session, RequestCloser& closer, const CrackedUrl& url, const HttpSessionOptions& options,
                   TransferSink& sink, const TransferRequest& flags, ResumePlan& plan, std::uint64_t offset,
                   std::uint64_t& held) {
    if (Cancelled(flags)) return Failed(TransferStep::Cancelled);
    UniqueWinHttp connection(WinHttpConnect(session, url.host.c_str(), url.port, 0));
    if (!connection) return Failed(TransferStep::Connect, GetLastError());

    AsyncRequest request(closer);
    DWORD code = 0;
    if (!request.Open(connection.get(), url.path, url.secure, code)) return Failed(TransferStep::OpenRequest, code);

    DWORD policy = options.redirectPolicy;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD responseTimeout = static_cast<DWORD>(options.receiveTimeoutMs);
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout, sizeof responseTimeout);

    std::wstring headers;
    const bool resuming = offset > 0;
    if (resuming) {
        headers = L"Range: bytes=" + std::to_wstring(offset) + L"-\r\n";
        if (!plan.validator.empty()) headers += L"If-Range: " + plan.validator + L"\r\n";
    }
    if (flags.range) {
        headers = L"Range: bytes=" + std::to_wstring(flags.range->first) + L"-" +
                  std::to_wstring(flags.range->first + flags.range->length - 1) + L"\r\n";
    }

    request.Arm();
    if (!WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0,
                            request.context())) {
        return Failed(TransferStep::Send, GetLastError());
    }
    // Some WinHTTP builds read the response headers before they report the send complete.
    const auto sendUntil =
        Clock::now() + std::chrono::milliseconds(options.sendTimeoutMs) + std::chrono::milliseconds(options.receiveTimeoutMs);
    const Clock::duration ownTimeout = OwnTimeoutFloor(options);
    if (auto failed = AwaitStep(request, sendUntil, flags, TransferStep::Send, ownTimeout)) return *failed;

    request.Arm();
    if (!WinHttpReceiveResponse(request.get(), nullptr)) {
        const DWORD error = GetLastError();
        return Failed(TransferStep::Send, error, 0, request.RequestSent());
    }
    const auto headersUntil = Clock::now() + std::chrono::milliseconds(options.receiveTimeoutMs);
    if (auto failed = AwaitStep(request, headersUntil, flags, TransferStep::Send, ownTimeout)) return *failed;

    DWORD status = 0;
    DWORD length = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &length, WINHTTP_NO_HEADER_INDEX)) {
        status = 0;
    }
    // The server holds no byte from where the body broke off: the file is shorter than expected.
    if (resuming && status == 416) return Failed(TransferStep::Short, 0, status);
    if (status < 200 || status > 299) {
        Attempt refused = Failed(TransferStep::Status, 0, status);
        if (IsPassingStatus(status)) {
            if (const auto after = TextHeader(request.get(), WINHTTP_QUERY_RETRY_AFTER)) {
                if (const auto seconds = ParseRetryAfterSeconds(*after)) refused.retryAfter = *seconds;
            }
        }
        return refused;
    }
    if (flags.range) {
        // A 200 is the whole file: not what was asked, and no use to the caller.
        const auto contentRange = TextHeader(request.get(), WINHTTP_QUERY_CONTENT_RANGE);
        if (status != 206 || !contentRange || !flags.acceptRange || !flags.acceptRange(*contentRange)) {
            return Failed(TransferStep::Range, 0, status);
        }
        // A length other than the range's contradicts the Content-Range: asking again would get the
        // same answer.
        if (const auto length = AnnouncedLength(request.get()); length && *length != flags.range->length) {
            return Failed(TransferStep::Range, 0, status);
        }
    } else if (resuming) {
        if (status == 206) {
            if (!RangeStartsAt(request.get(), offset)) return Failed(TransferStep::Status, 0, status);
            // A server that ignores If-Range would append another version's bytes.
            const auto tag = TextHeader(request.get(), WINHTTP_QUERY_ETAG);
            if (!plan.etag.empty() && tag && *tag != plan.etag) return Failed(TransferStep::Changed);
        } else {
            // The file changed or the server ignores ranges: this answer is the whole body.
            offset = 0;
        }
    }
    LearnResume(request.get(), plan);

    const std::optional<std::uint64_t> announced = AnnouncedLength(request.get());
    if (flags.maxBytes && announced && offset + *announced > *flags.maxBytes) return Failed(TransferStep::TooLarge);

    if (flags.acceptsRanges != nullptr) *flags.acceptsRanges = AcceptsByteRanges(request.get());
    if (!sink.Begin(offset, code)) return Failed(TransferStep::Sink, code);
    held = offset;
    SetReceived(flags, offset);

    AsyncState& state = request.state();
    const std::size_t chunk = std::max<std::size_t>(sink.ChunkBytes(), 1);
    if (state.bufferSize != chunk) {
        state.buffer.reset(new (std::nothrow) char[chunk]);
        if (!state.buffer) {
            state.bufferSize = 0;
            return ReadFailed(ERROR_NOT_ENOUGH_MEMORY);
        }
        state.bufferSize = chunk;
    }
    std::uint64_t body = 0;  // bytes of this answer
    LowSpeedLimits limits;
    limits.bytes = options.lowSpeedBytes;
    limits.window = options.lowSpeedWindow;
    limits.floorBytesPerSecond = options.lowSpeedFloorBytesPerSecond;
    LowSpeedRule pace(limits, Clock::now());
    const auto tooSlow = [] {
        Attempt slow = TimedOut(TransferStep::Read);
        slow.slow = true;
        return slow;
    };
    // Awaits the read step just started, with the receive time-out and the low-speed rule.
    const auto awaitRead = [&]() -> std::optional<Attempt> {
        const auto readUntil = Clock::now() + std::chrono::milliseconds(options.receiveTimeoutMs);
        for (;;) {
            const auto wait = request.Await(std::min(readUntil, pace.Deadline()), FlagsOf(flags));
            if (wait == AsyncRequest::Wait::Cancelled) return Failed(TransferStep::Cancelled);
            if (!pace.Holds(Clock::now())) return tooSlow();
            if (wait == AsyncRequest::Wait::Completed) break;
            if (Clock::now() >= readUntil) return TimedOut(TransferStep::Read);
        }
        if (state.error != 0) return ReadFailed(state.error);
        return std::nullopt;
    };
    for (;;) {
        if (Cancelled(flags)) return Failed(TransferStep::Cancelled);
        // Asking what has arrived first lets each read end with what is there, not with a full buffer.
        request.Arm();
        if (!WinHttpQueryDataAvailable(request.get(), nullptr)) return ReadFailed(GetLastError());
        if (auto failed = awaitRead()) return *failed;
        const DWORD available = state.bytes;
        if (available > 0) {
            request.Arm();
            const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(available, state.bufferSize));
            if (!WinHttpReadData(request.get(), state.buffer.get(), wanted, nullptr)) return ReadFailed(GetLastError());
            if (auto failed = awaitRead()) return *failed;
        }
        const DWORD read = state.bytes;
        if (read == 0) {
            // A connection that dies mid-body ends the reading like a complete body would, and a
            // chunked answer that breaks off reads as complete under some WinHTTP builds.
            const bool shortOfAnnounced = announced && body != *announced;
            const bool shortOfExpected = flags.expectedBytes && offset + body < *flags.expectedBytes;
            if (shortOfAnnounced) return ReadFailed(ERROR_HANDLE_EOF);
            // Everything the server announced came, and it is less than the file: asking for the
            // rest cannot mend that.
            if (shortOfExpected && announced) return Failed(TransferStep::Short);
            if (shortOfExpected) return ReadFailed(ERROR_HANDLE_EOF);
            if (!sink.Finish(code)) return Failed(TransferStep::Sink, code);
            Attempt done;
            done.ok = true;
            return done;
        }
        if (flags.maxBytes && offset + body + read > *flags.maxBytes) {
            return flags.range ? Failed(TransferStep::Range, 0, status) : Failed(TransferStep::TooLarge);
        }
        if (!sink.Write(state.buffer.get(), read, code)) return Failed(TransferStep::Sink, code);
        body += read;
        held = offset + body;
        SetReceived(flags, held);
        const auto now = Clock::now();
        pace.Received(now, body);
        if (!pace.Holds(now)) return tooSlow();
    }
}

// A seed for the spread of a session's waits: the system's random source, or when that fails, what
// differs between two launchers started at the same moment.
std::uint64_t DrawRunSeed() {
    std::uint64_t seed = 0;
    if (BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&seed), sizeof seed,
                                       BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return seed;
    }
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return TransferSeed(static_cast<std::uint64_t>(counter.QuadPart),
                        (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^ GetTickCount());
}

}  // namespace

bool ServerAnswered(const TransferFailure& failure) {
    switch (failure.step) {
        case TransferStep::Status:
        case TransferStep::Read:
        case TransferStep::TooLarge:
        case TransferStep::Short:
        case TransferStep::Changed:
        case TransferStep::Range:
            return true;
        default:
            return false;
    }
}

bool HostCouldNotDeliver(const TransferFailure& failure) {
    return failure.step == TransferStep::Send || ServerAnswered(failure);
}

HttpSession::HttpSession(HttpSessionOptions options)
    : options_(std::move(options)), retrySeed_(options_.retrySeed ? *options_.retrySeed : DrawRunSeed()) {}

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
    if (options_.maxConnectionsPerServer > 0) {
        DWORD connections = static_cast<DWORD>(options_.maxConnectionsPerServer);
        WinHttpSetOption(session_.get(), WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections, sizeof connections);
        WinHttpSetOption(session_.get(), WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, &connections, sizeof connections);
    }
    return session_.get();
}

void HttpSession::NoteAnswered(const std::wstring& server) {
    std::lock_guard lock(mutex_);
    answered_.insert(server);
}

bool HttpSession::HasAnswered(const std::wstring& server) {
    std::lock_guard lock(mutex_);
    return answered_.count(server) != 0;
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
            // Bytes an earlier transfer left, taken up without a validator where it had none.
            bool resumeUnnamed = false;
            if (request.resumeFrom && request.resumeFrom->offset > 0 && !request.range) {
                held = request.resumeFrom->offset;
                plan.validator = request.resumeFrom->validator;
                if (request.resumeFrom->entityTag) plan.etag = plan.validator;
                resumeUnnamed = plan.validator.empty();
            }
            // The bytes left in the sink and their version, whatever the end.
            struct Report {
                const TransferRequest& request;
                const ResumePlan& plan;
                const std::uint64_t& held;
                ~Report() {
                    if (request.resumable != nullptr) {
                        *request.resumable = ResumePoint{held, plan.validator, !plan.etag.empty()};
                    }
                }
            } report{request, plan, held};
            if (request.holdoff && Clock::now() < request.holdoff->until) {
                const TransferFailure& after = request.holdoff->after;
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(request.holdoff->until - Clock::now());
                if (request.giveUpAt && request.holdoff->until > *request.giveUpAt) {
                    failure = after;
                    failure.retryWait = wait;
                    return false;
                }
                if (!PauseBeforeRetry(wait, request, after)) {
                    failure = TransferFailure{TransferStep::Cancelled, 0, 0, false};
                    return false;
                }
            }
            std::uint64_t furthest = held;
            bool startedOver = false;
            const RetrySchedule& schedule = options_.retry;
            SharedBackoff own;
            SharedBackoff& backoff = request.sharedBackoff != nullptr ? *request.sharedBackoff : own;
            backoff.Join(schedule, request.shortRetryBudget ? schedule.shortBudget : schedule.budget, Clock::now(),
                         TransferSeed(retrySeed_, transfers_.fetch_add(1)));
            const std::wstring server = cracked.host + L":" + std::to_wstring(cracked.port);
            for (;;) {
                // Resume only where the first answer named its version; otherwise start over.
                const bool whole = request.expectedBytes && held >= *request.expectedBytes;
                const bool resumable = !plan.validator.empty() || resumeUnnamed;
                const std::uint64_t offset = !resumable || whole || request.range ? 0 : held;
                Attempt result = [&] {
                    const AttemptOut out(request.attemptsOut);
                    return RunAttempt(session, closer_, cracked, options_, sink, request, plan, offset, held);
                }();
                if (result.ok || ServerAnswered(result.failure)) NoteAnswered(server);
                if (result.ok) return true;
                if (result.failure.step == TransferStep::Changed && !startedOver) {
                    // The file changed between two answers: once more from its first byte.
                    startedOver = true;
                    plan = ResumePlan{};
                    held = 0;
                    resumeUnnamed = false;
                    continue;
                }
                // A secure channel error before the request went out is final (Wine's untrusted
                // certificate gives it too), except with a server whose certificate this session has
                // accepted: then a handshake broke, as one does now and then where every answer
                // closes its connection.
                const bool brokenHandshake = result.failure.step == TransferStep::Send &&
                                             result.failure.code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR &&
                                             HasAnswered(server);
                if ((!IsPassing(result) && !brokenHandshake) || Cancelled(request)) {
                    failure = result.failure;
                    return false;
                }
                const auto now = Clock::now();
                // A body that got further than ever before earns a fresh budget, unless it crawled.
                if (held > furthest) {
                    furthest = held;
                    if (!result.slow) backoff.Restart(now);
                }
                std::optional<std::chrono::milliseconds> unfit;
                auto wait = backoff.NextWait(now, result.retryAfter, &unfit);
                if (wait && request.giveUpAt && now + *wait > *request.giveUpAt) {
                    unfit = wait;
                    wait.reset();
                }
                if (!wait) {
                    failure = result.failure;
                    failure.retryWait = unfit;
                    return false;
                }
                if (!PauseBeforeRetry(*wait, request, result.failure)) {
                    failure = TransferFailure{TransferStep::Cancelled, 0, 0, false};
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
