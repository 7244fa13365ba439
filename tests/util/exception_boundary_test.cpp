#include "util/exception_boundary.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {
namespace {

struct ThrownCase {
    const char* name;
    std::function<void()> raise;
    std::uint32_t code;
};

TEST(ExceptionBoundaryTest, EachExceptionBecomesTheFailureWithItsCode) {
    const std::vector<ThrownCase> cases = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, ERROR_NOT_ENOUGH_MEMORY},
        {"length_error", [] { std::string().reserve(std::string().max_size() + 1); }, ERROR_NOT_ENOUGH_MEMORY},
        {"runtime_error", [] { throw std::runtime_error("x"); }, 0},
        {"not a std exception", [] { throw 7; }, 0},
    };
    for (const ThrownCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t seen = 12345;
        const int result = Guarded(
            [&] {
                c.raise();
                return 1;
            },
            [&](std::uint32_t code) {
                seen = code;
                return -1;
            });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(seen, c.code);
    }
}

TEST(ExceptionBoundaryTest, WithoutAnExceptionTheOperationsResultPassesAndTheFailureIsNotCalled) {
    bool failureCalled = false;
    const std::wstring result = Guarded([] { return std::wstring(L"feito"); },
                                        [&](std::uint32_t) {
                                            failureCalled = true;
                                            return std::wstring();
                                        });
    EXPECT_EQ(result, L"feito");
    EXPECT_FALSE(failureCalled);
}

TEST(ExceptionBoundaryTest, UnthrowingRunsTheStepAndSwallowsWhatItThrows) {
    int runs = 0;
    Unthrowing([&] { ++runs; });
    EXPECT_NO_THROW(Unthrowing([&] {
        ++runs;
        throw std::runtime_error("lost");
    }));
    EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace quorvel
