#include "util/stop_signal.h"

#include <system_error>

namespace quorvel {

StopSignal::StopSignal() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!event_) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEventW");
}

void StopSignal::Set() noexcept {
    set_.store(true);
    SetEvent(event_.get());
}

void StopSignal::Reset() noexcept {
    ResetEvent(event_.get());
    set_.store(false);
}

bool StopSignal::WaitFor(std::chrono::milliseconds timeout) const noexcept {
    if (IsSet()) return true;
    WaitForSingleObject(event_.get(), WaitMilliseconds(timeout));
    return IsSet();
}

DWORD WaitMilliseconds(std::chrono::steady_clock::duration timeout) noexcept {
    if (timeout <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    constexpr long long kLongest = INFINITE - 1;
    return static_cast<DWORD>(rounded < kLongest ? rounded : kLongest);
}

int WaitForAny(std::initializer_list<HANDLE> handles, std::chrono::steady_clock::duration timeout) noexcept {
    HANDLE waited[MAXIMUM_WAIT_OBJECTS];
    int positions[MAXIMUM_WAIT_OBJECTS];
    DWORD count = 0;
    int position = 0;
    for (const HANDLE handle : handles) {
        if (handle != nullptr && count < MAXIMUM_WAIT_OBJECTS) {
            waited[count] = handle;
            positions[count] = position;
            ++count;
        }
        ++position;
    }
    const DWORD milliseconds = WaitMilliseconds(timeout);
    if (count == 0) {
        Sleep(milliseconds);
        return -1;
    }
    const DWORD result = WaitForMultipleObjects(count, waited, FALSE, milliseconds);
    if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) return positions[result - WAIT_OBJECT_0];
    return -1;
}

}  // namespace quorvel
