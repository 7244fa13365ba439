// The abandoned request handles of one HttpSession, closed off the transfers' threads. Wine's
// WinHTTP may hold the close of a request whose read is still running until that read ends, and a
// cancelled or timed-out transfer must return at once; so it hands such a handle here, and one
// thread of the closer's own closes the handles in the order they came. The thread starts with the
// first handle; the destructor lets it close every handle it was given, then joins it.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quorvel {

class RequestCloser {
public:
    RequestCloser() = default;
    ~RequestCloser();
    RequestCloser(const RequestCloser&) = delete;
    RequestCloser& operator=(const RequestCloser&) = delete;

    // Takes `handle` to be closed on the closer's thread. False when no thread could be started
    // (or the closer is ending): the handle is then still the caller's to close.
    bool Take(HINTERNET handle) noexcept;

private:
    void Run() noexcept;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<HINTERNET> handles_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace quorvel
