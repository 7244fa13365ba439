// The asynchronous WinHTTP machinery under HttpSession::Get: one request handle with its completion
// state, waits on that state which also end the moment a stop signal is set, and the URL and
// header readers. No policy here (time-outs, retries, resume): http_get.cpp decides those.
//
// Closing the request handle is the documented way to abort an asynchronous request; the callback
// context (and the read buffer WinHTTP may still write into) lives until WinHTTP reports the handle
// closed. A request abandoned in the middle of an operation is closed by the session's
// RequestCloser, so the transfer returns at once.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/request_closer.h"
#include "util/handles.h"
#include "util/stop_signal.h"

namespace quorvel {

// What the last operation of a request reported. Most operations complete inside the call that
// starts them (WinHTTP reports data already there at once); the event is only signalled for a
// thread that is blocked in `Await`, so such an operation costs no kernel object calls.
struct AsyncState {
    std::mutex mutex;
    UniqueKernelHandle completedEvent;
    bool completed = false;
    bool waiting = false;      // a thread waits on `completedEvent`
    bool eventSet = false;     // `completedEvent` is signalled and no wait has taken it yet
    DWORD error = 0;
    DWORD bytes = 0;
    // For the whole request, not per operation: the request went out on a working connection (to
    // the address of the latest redirect), and the certificate faults the system reported
    // (WINHTTP_CALLBACK_STATUS_FLAG_*; none under Wine, whose verdicts come as codes alone).
    bool requestSent = false;
    DWORD certificateFlags = 0;
    // The read buffer, not zeroed: WinHTTP only ever hands over what it wrote into it.
    std::unique_ptr<char[]> buffer;
    std::size_t bufferSize = 0;
};

// Either signal set ends a wait at once; both may be null.
struct CancelFlags {
    const StopSignal* cancel = nullptr;
    const StopSignal* stop = nullptr;

    bool Set() const { return (cancel != nullptr && cancel->IsSet()) || (stop != nullptr && stop->IsSet()); }
};

// One asynchronous request handle and its completion state.
class AsyncRequest {
public:
    using Clock = std::chrono::steady_clock;

    explicit AsyncRequest(RequestCloser& closer) : closer_(closer) {}
    ~AsyncRequest() { Close(); }
    AsyncRequest(const AsyncRequest&) = delete;
    AsyncRequest& operator=(const AsyncRequest&) = delete;

    // A GET on `connection`, with the status callback installed.
    bool Open(HINTERNET connection, const std::wstring& path, bool secure, DWORD& code);

    HINTERNET get() const { return handle_; }
    DWORD_PTR context() const { return context_; }
    AsyncState& state() { return *state_; }

    // Before each asynchronous call: the next completion is that call's.
    void Arm();

    enum class Wait { Completed, Cancelled, Deadline };

    Wait Await(Clock::time_point until, const CancelFlags& flags);

    // The request went out: the connection worked, the TLS handshake too.
    bool RequestSent();
    // The system refused the server's certificate (on systems that say so beside the code).
    bool CertificateRefused();

    void Close();

private:
    RequestCloser& closer_;
    bool armed_ = false;
    HINTERNET handle_ = nullptr;
    DWORD_PTR context_ = 0;
    std::shared_ptr<AsyncState> state_;
};

struct CrackedUrl {
    std::wstring host;
    std::wstring path;  // with the query; "/" when the URL has none
    INTERNET_PORT port = 0;
    bool secure = false;
};

bool CrackUrl(const std::wstring& url, CrackedUrl& cracked);

// A response header as text; nothing when the answer has none.
std::optional<std::wstring> TextHeader(HINTERNET request, DWORD header);

// The body length this answer announces. Chunked answers carry their own framing instead, and
// answers without a readable length end when the connection closes.
std::optional<std::uint64_t> AnnouncedLength(HINTERNET request);

// "bytes FIRST-LAST/TOTAL": true when FIRST is `offset`.
bool RangeStartsAt(HINTERNET request, std::uint64_t offset);

}  // namespace quorvel
