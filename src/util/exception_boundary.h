// Where an operation or a worker thread meets its caller no exception may pass: it becomes the
// operation's ordinary failure, with a Windows error code that says what went wrong.
#pragma once

#include <cstdint>
#include <utility>

namespace quorvel {

// The code of the exception being handled: ERROR_NOT_ENOUGH_MEMORY for std::bad_alloc and
// std::length_error (a size past what memory can hold), a std::system_error's own code as a Windows
// error code (WindowsCodeOf, util/error_code.h), 0 for anything else. Call only in a catch.
std::uint32_t CurrentExceptionCode() noexcept;

// Runs `operation()` and returns what it returns; if it throws, returns `onFailure(code)` instead,
// with `code` as CurrentExceptionCode() gives it. Temporaries of the operation are already gone.
template <class Operation, class OnFailure>
auto Guarded(Operation&& operation, OnFailure&& onFailure) -> decltype(operation()) {
    std::uint32_t code = 0;
    try {
        return std::forward<Operation>(operation)();
    } catch (...) {
        code = CurrentExceptionCode();
    }
    return std::forward<OnFailure>(onFailure)(code);
}

// For a worker's last step, where a failure has nowhere to go: any exception is dropped.
template <class Operation>
void Unthrowing(Operation&& operation) noexcept {
    try {
        std::forward<Operation>(operation)();
    } catch (...) {
    }
}

}  // namespace quorvel
