// Move-only owner of a platform handle: the handle type, its close function and what counts as "no
// handle" are template parameters, so every kind of handle is released exactly once on every path.
// The named owners of the handle kinds the launcher uses are in util/handles.h.
#pragma once

#include <windows.h>

#include <utility>

namespace quorvel {

// Most handles are "none" when null.
template <typename T>
struct NullIsNone {
    static constexpr bool Holds(T value) { return value != T{}; }
};

// CreateFileW and CreateToolhelp32Snapshot fail with INVALID_HANDLE_VALUE instead of null.
struct InvalidValueIsNone {
    static bool Holds(HANDLE value) { return value != nullptr && value != INVALID_HANDLE_VALUE; }
};

template <typename T, auto Close, typename None = NullIsNone<T>>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(T value) : value_(value) {}
    ~UniqueHandle() { reset(); }

    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    T get() const { return value_; }
    explicit operator bool() const { return None::Holds(value_); }

    // For out-parameters of the creating call; releases what was held before.
    T* put() {
        reset();
        return &value_;
    }

    T release() { return std::exchange(value_, T{}); }

    // Keeps the calling thread's last error: a failure's code read after its owners went out of
    // scope is still the failure's, not what closing them left behind.
    void reset(T value = T{}) {
        T old = std::exchange(value_, value);
        if (None::Holds(old)) {
            const DWORD kept = GetLastError();
            Close(old);
            SetLastError(kept);
        }
    }

private:
    T value_{};
};

}  // namespace quorvel
