/*
 * Queues handles under `mutex_` for one lazily started thread to close, `wake_` signalling both
 * new work and the end.
 */
#include "net/request_closer.h"

namespace quorvel {

RequestCloser::~RequestCloser() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

bool RequestCloser::Take(HINTERNET handle) noexcept {
    try {
        std::lock_guard lock(mutex_);
        if (ending_) return false;
        handles_.push_back(handle);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread(&RequestCloser::Run, this);
            } catch (...) {
                // Left queued, the handle could be closed twice: by the caller and by a thread
                // started later.
                handles_.pop_back();
                return false;
            }
        }
    } catch (...) {
        return false;
    }
    wake_.notify_one();
    return true;
}

void RequestCloser::Run() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || !handles_.empty(); });
        // Tests the queue, not `ending_`, so handles still waiting at the end are closed first.
        if (handles_.empty()) return;
        const HINTERNET handle = handles_.front();
        handles_.pop_front();
        // The close may block, and holding the lock would stall Take.
        lock.unlock();
        WinHttpCloseHandle(handle);
        lock.lock();
    }
}

}  // namespace quorvel
