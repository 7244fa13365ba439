// Move-only owner of a platform handle: the handle type, its close function and its invalid value
// are template parameters, so every kind of handle is released exactly once on every path.
#pragma once

#include <utility>

namespace quorvel {

template <typename T, auto Close, T Invalid = T{}>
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
    explicit operator bool() const { return value_ != Invalid; }

    // For out-parameters of the creating call; releases what was held before.
    T* put() {
        reset();
        return &value_;
    }

    T release() { return std::exchange(value_, Invalid); }

    void reset(T value = Invalid) {
        T old = std::exchange(value_, value);
        if (old != Invalid) Close(old);
    }

private:
    T value_ = Invalid;
};

}  // namespace quorvel
