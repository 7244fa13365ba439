#include "util/exception_boundary.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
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
        {"system_error of the system",
         [] { throw std::system_error(static_cast<int>(ERROR_DISK_FULL), std::system_category(), "WriteFile"); },
         ERROR_DISK_FULL},
        {"filesystem_error of a real call",
         [] { static_cast<void>(std::filesystem::file_size(L"Z:\\no such folder\\no such file")); },
         ERROR_FILE_NOT_FOUND},
        {"system_error of an errno value", [] { throw std::system_error(std::make_error_code(std::errc::no_space_on_device)); },
         ERROR_DISK_FULL},
        {"system_error without a Windows meaning",
         [] { throw std::system_error(std::make_error_code(std::errc::protocol_error)); }, 0},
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
