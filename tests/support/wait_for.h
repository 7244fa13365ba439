// Waiting, with a bound, for a condition that another thread or process makes true.
#pragma once

#include <chrono>
#include <thread>

namespace quorvel::test {

// True as soon as `condition()` holds, checked every `poll`; false once `timeout` has passed.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout, std::chrono::milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace quorvel::test
