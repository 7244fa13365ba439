#include "net/winhttp_request.h"

#include <algorithm>
#include <new>

#include "util/strings.h"

namespace quorvel {

namespace {

// The callback context: one strong reference, dropped when WinHTTP closes the handle.
using StateHolder = std::shared_ptr<AsyncState>;

void Complete(AsyncState& state, DWORD error, DWORD bytes) {
    std::lock_guard lock(state.mutex);
    state.completed = true;
    state.error = error;
    state.bytes = bytes;
    if (state.waiting && !state.eventSet) {
        state.eventSet = true;
        SetEvent(state.completedEvent.get());
    }
}

void CALLBACK OnRequestStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (context == 0) return;
    auto* holder = reinterpret_cast<StateHolder*>(context);
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            delete holder;
            return;
        case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        case WINHTTP_CALLBACK_STATUS_REDIRECT: {
            // A redirect starts the request again towards another address, where it has not gone out yet.
            std::lock_guard lock((*holder)->mutex);
            (*holder)->requestSent = status == WINHTTP_CALLBACK_STATUS_REQUEST_SENT;
            return;
        }
        case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: {
            if (info == nullptr || length < sizeof(DWORD)) return;
            std::lock_guard lock((*holder)->mutex);
            (*holder)->certificateFlags |= *static_cast<const DWORD*>(info);
            return;
        }
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            Complete(**holder, 0, 0);
            return;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            Complete(**holder, 0, length);
            return;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            Complete(**holder, 0, info != nullptr && length >= sizeof(DWORD) ? *static_cast<const DWORD*>(info) : 0);
            return;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
            Complete(**holder, result != nullptr && result->dwError != 0 ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR,
                     0);
            return;
        }
        default:
            return;
    }
}

}  // namespace

bool AsyncRequest::Open(HINTERNET connection, const std::wstring& path, bool secure, DWORD& code) {
    try {
        state_ = std::make_shared<AsyncState>();
    } catch (const std::bad_alloc&) {
        code = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    // Auto-reset: the wait that returns for it takes the signal with it, so no reset is due.
    state_->completedEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!state_->completedEvent) {
        code = GetLastError();
        return false;
    }
    handle_ = WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    if (handle_ == nullptr) {
        code = GetLastError();
        return false;
    }
    auto* holder = new (std::nothrow) StateHolder(state_);
    if (holder == nullptr) {
        code = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
    // A notification's flag is its status value; REQUEST_SENT has no flag of its own in these headers.
    if (!WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        WinHttpSetStatusCallback(handle_, OnRequestStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                     WINHTTP_CALLBACK_STATUS_REQUEST_SENT | WINHTTP_CALLBACK_FLAG_REDIRECT |
                                     WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        code = GetLastError();
        // No callback will ever take the context back.
        DWORD_PTR none = 0;
        WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &none, sizeof none);
        delete holder;
        return false;
    }
    context_ = context;
    return true;
}

void AsyncRequest::Arm() {
    std::lock_guard lock(state_->mutex);
    armed_ = true;
    state_->completed = false;
    state_->error = 0;
    state_->bytes = 0;
    if (state_->eventSet) {
        state_->eventSet = false;
        ResetEvent(state_->completedEvent.get());
    }
}

AsyncRequest::Wait AsyncRequest::Await(Clock::time_point until, const CancelFlags& flags) {
    for (;;) {
        if (flags.Set()) {
            std::lock_guard lock(state_->mutex);
            state_->waiting = false;
            return state_->completed ? Wait::Completed : Wait::Cancelled;
        }
        const auto now = Clock::now();
        {
            std::lock_guard lock(state_->mutex);
            if (state_->completed) {
                state_->waiting = false;
                return Wait::Completed;
            }
            if (now >= until) {
                state_->waiting = false;
                return Wait::Deadline;
            }
            // Under the lock: a completion from now on signals the event.
            state_->waiting = true;
        }
        const int woken =
            WaitForAny({state_->completedEvent.get(), flags.cancel != nullptr ? flags.cancel->handle() : nullptr,
                        flags.stop != nullptr ? flags.stop->handle() : nullptr},
                       until - now);
        if (woken == 0) {
            std::lock_guard lock(state_->mutex);
            state_->eventSet = false;
        }
    }
}

bool AsyncRequest::RequestSent() {
    std::lock_guard lock(state_->mutex);
    return state_->requestSent;
}

bool AsyncRequest::CertificateRefused() {
    constexpr DWORD kChannelOnly = WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR;
    std::lock_guard lock(state_->mutex);
    return (state_->certificateFlags & ~kChannelOnly) != 0;
}

void AsyncRequest::Close() {
    if (handle_ == nullptr) return;
    const DWORD kept = GetLastError();
    bool pending = false;
    if (state_) {
        std::lock_guard lock(state_->mutex);
        pending = armed_ && !state_->completed;
    }
    // Wine's WinHTTP may hold the close of a request whose read is still running until that
    // read ends; an abandoned request is therefore closed by the session's closer, so the
    // transfer returns at once. Its state stays alive through the callback context.
    if (!pending || !closer_.Take(handle_)) WinHttpCloseHandle(handle_);
    handle_ = nullptr;
    SetLastError(kept);
}

bool CrackUrl(const std::wstring& url, CrackedUrl& cracked) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return false;
    const auto piece = [](const wchar_t* text, DWORD length) {
        return text != nullptr ? std::wstring(text, length) : std::wstring();
    };
    cracked.host = piece(parts.lpszHostName, parts.dwHostNameLength);
    cracked.path = piece(parts.lpszUrlPath, parts.dwUrlPathLength) + piece(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (cracked.path.empty()) cracked.path = L"/";
    cracked.port = parts.nPort;
    cracked.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    return true;
}

std::optional<std::wstring> TextHeader(HINTERNET request, DWORD header) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, header, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request, header, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    text.resize(bytes / sizeof(wchar_t));
    return text;
}

std::optional<std::uint64_t> AnnouncedLength(HINTERNET request) {
    if (TextHeader(request, WINHTTP_QUERY_TRANSFER_ENCODING)) return std::nullopt;
    const auto text = TextHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
    return text ? ParseDecimal(*text) : std::nullopt;
}

bool RangeStartsAt(HINTERNET request, std::uint64_t offset) {
    const auto range = TextHeader(request, WINHTTP_QUERY_CONTENT_RANGE);
    if (!range) return false;
    const std::wstring prefix = L"bytes " + std::to_wstring(offset) + L"-";
    return range->rfind(prefix, 0) == 0;
}

}  // namespace quorvel
