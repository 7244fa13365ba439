// One signal that ends every wait of a piece of work at once: a manual-reset event with a flag
// beside it, so a loop can look at it for free and a blocked wait wakes the moment it is set. The
// player's cancel, the update run's stop and the waits of the transfers, the job pool and the
// same-file ordering all use it; none of them polls.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <initializer_list>

#include "util/handles.h"

namespace quorvel {

class StopSignal {
public:
    // Throws std::system_error when the system has no event to give.
    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Safe from any thread, also while others wait.
    void Set() noexcept;
    // Only while nothing waits on it (before a new piece of work starts).
    void Reset() noexcept;
    bool IsSet() const noexcept { return set_.load(); }

    // Up to `timeout`; true when the signal is set, at once or during the wait.
    bool WaitFor(std::chrono::milliseconds timeout) const noexcept;

    // Signalled while set, for WaitForMultipleObjects beside other handles.
    HANDLE handle() const noexcept { return event_.get(); }

private:
    std::atomic<bool> set_{false};
    UniqueKernelHandle event_;
};

// Milliseconds for a wait call: `timeout` rounded up, never INFINITE.
DWORD WaitMilliseconds(std::chrono::steady_clock::duration timeout) noexcept;

// Waits until one of `handles` (null entries skipped) is signalled or `timeout` has passed; the
// index of the signalled handle in `handles`, or -1 on time-out (and on a failed wait).
int WaitForAny(std::initializer_list<HANDLE> handles, std::chrono::steady_clock::duration timeout) noexcept;

}  // namespace quorvel
