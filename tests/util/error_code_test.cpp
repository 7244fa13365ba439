#include "util/error_code.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <future>
#include <ios>
#include <string>
#include <system_error>
#include <vector>

namespace quorvel {
namespace {

TEST(ErrorCode, ZeroIsNoCodeInEverySpace) {
    EXPECT_FALSE(WindowsCode(0));
    EXPECT_FALSE(NtStatusCode(0));
    EXPECT_FALSE(HttpStatusCode(0));
    EXPECT_TRUE(WindowsCode(ERROR_DISK_FULL));
    // The same number in two spaces is two codes.
    EXPECT_NE(WindowsCode(404), HttpStatusCode(404));
}

TEST(ErrorCode, ReadsInALogWithItsSpace) {
    EXPECT_EQ(ErrorCodeText(WindowsCode(ERROR_DISK_FULL)), "Windows 112");
    EXPECT_EQ(ErrorCodeText(NtStatusCode(0xC000000Du)), "NTSTATUS 0xC000000D");
    EXPECT_EQ(ErrorCodeText(HttpStatusCode(404)), "HTTP 404");
    EXPECT_EQ(ErrorCodeText({}), "");
}

struct StandardCode {
    const char* name;
    std::error_code error;
    std::uint32_t windows;
};

TEST(WindowsCodeOf, KeepsTheSystemsCodeAndGivesErrnoValuesTheirWindowsMeaning) {
    const std::vector<StandardCode> cases = {
        {"None", std::error_code(), 0},
        {"SystemCategory", std::error_code(ERROR_SHARING_VIOLATION, std::system_category()), ERROR_SHARING_VIOLATION},
        {"NoSpace", std::make_error_code(std::errc::no_space_on_device), ERROR_DISK_FULL},
        {"PermissionDenied", std::make_error_code(std::errc::permission_denied), ERROR_ACCESS_DENIED},
        {"NoSuchFile", std::make_error_code(std::errc::no_such_file_or_directory), ERROR_FILE_NOT_FOUND},
        {"NotADirectory", std::make_error_code(std::errc::not_a_directory), ERROR_PATH_NOT_FOUND},
        {"NoMemory", std::make_error_code(std::errc::not_enough_memory), ERROR_NOT_ENOUGH_MEMORY},
        {"NoThreadToBeHad", std::make_error_code(std::errc::resource_unavailable_try_again), ERROR_NO_SYSTEM_RESOURCES},
        {"ErrnoWithoutAWindowsMeaning", std::make_error_code(std::errc::protocol_error), 0},
        {"OtherCategory", std::make_error_code(std::io_errc::stream), 0},
        {"FutureCategory", std::make_error_code(std::future_errc::broken_promise), 0},
    };
    for (const StandardCode& c : cases) {
        EXPECT_EQ(WindowsCodeOf(c.error), c.windows) << c.name;
    }
}

}  // namespace
}  // namespace quorvel
