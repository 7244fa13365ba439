// The number a failing call gave, with the space it belongs to, so that a text or a log reads it
// right: GetLastError(), a WinHTTP result and a registry call's LSTATUS are Windows error codes, a
// CNG call gives an NTSTATUS, a server answers with an HTTP status. Taken right after the call
// and passed up unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace quorvel {

enum class CodeSpace : std::uint8_t { None, Windows, NtStatus, Http };

struct ErrorCode {
    CodeSpace space = CodeSpace::None;
    std::uint32_t value = 0;

    bool operator==(const ErrorCode&) const = default;
    explicit operator bool() const { return space != CodeSpace::None; }
};

// 0 (ERROR_SUCCESS, STATUS_SUCCESS, no status) is no code.
constexpr ErrorCode WindowsCode(std::uint32_t code) {
    return code == 0 ? ErrorCode{} : ErrorCode{CodeSpace::Windows, code};
}
constexpr ErrorCode NtStatusCode(std::uint32_t status) {
    return status == 0 ? ErrorCode{} : ErrorCode{CodeSpace::NtStatus, status};
}
constexpr ErrorCode HttpStatusCode(std::uint32_t status) {
    return status == 0 ? ErrorCode{} : ErrorCode{CodeSpace::Http, status};
}

// "Windows 112", "NTSTATUS 0xC000000D", "HTTP 404"; empty for none. For logs and test output;
// the player reads the system's text (util/error_text.h).
std::string ErrorCodeText(ErrorCode code);

// The Windows error code of a std::error_code: its value when it is the system's (Windows codes
// under this runtime), the Windows code of the same meaning for the runtime's errno values (as
// the filesystem library reports its failures), 0 when there is none.
std::uint32_t WindowsCodeOf(const std::error_code& error);

}  // namespace quorvel
