#include "util/error_code.h"

#include <windows.h>

#include <cstdio>

namespace quorvel {

namespace {

struct ErrnoCode {
    std::errc condition;
    DWORD code;
};

// What the system calls under the runtime's file functions give for each of these.
constexpr ErrnoCode kErrnoCodes[] = {
    {std::errc::no_space_on_device, ERROR_DISK_FULL},
    {std::errc::permission_denied, ERROR_ACCESS_DENIED},
    {std::errc::operation_not_permitted, ERROR_ACCESS_DENIED},
    {std::errc::is_a_directory, ERROR_ACCESS_DENIED},
    {std::errc::no_such_file_or_directory, ERROR_FILE_NOT_FOUND},
    {std::errc::not_a_directory, ERROR_PATH_NOT_FOUND},
    {std::errc::file_exists, ERROR_ALREADY_EXISTS},
    {std::errc::directory_not_empty, ERROR_DIR_NOT_EMPTY},
    {std::errc::filename_too_long, ERROR_FILENAME_EXCED_RANGE},
    {std::errc::read_only_file_system, ERROR_WRITE_PROTECT},
    {std::errc::device_or_resource_busy, ERROR_BUSY},
    {std::errc::cross_device_link, ERROR_NOT_SAME_DEVICE},
    {std::errc::too_many_files_open, ERROR_TOO_MANY_OPEN_FILES},
    {std::errc::file_too_large, ERROR_FILE_TOO_LARGE},
    {std::errc::invalid_argument, ERROR_INVALID_PARAMETER},
    {std::errc::not_enough_memory, ERROR_NOT_ENOUGH_MEMORY},
    {std::errc::resource_unavailable_try_again, ERROR_NO_SYSTEM_RESOURCES},
    {std::errc::operation_canceled, ERROR_CANCELLED},
    {std::errc::not_supported, ERROR_NOT_SUPPORTED},
    {std::errc::function_not_supported, ERROR_NOT_SUPPORTED},
    {std::errc::io_error, ERROR_IO_DEVICE},
};

}  // namespace

std::string ErrorCodeText(ErrorCode code) {
    char text[32];
    switch (code.space) {
        case CodeSpace::None: return {};
        case CodeSpace::Windows: std::snprintf(text, sizeof text, "Windows %lu", static_cast<unsigned long>(code.value)); break;
        case CodeSpace::NtStatus:
            std::snprintf(text, sizeof text, "NTSTATUS 0x%08lX", static_cast<unsigned long>(code.value));
            break;
        case CodeSpace::Http: std::snprintf(text, sizeof text, "HTTP %lu", static_cast<unsigned long>(code.value)); break;
    }
    return text;
}

std::uint32_t WindowsCodeOf(const std::error_code& error) {
    if (!error) return 0;
    if (error.category() == std::system_category()) return static_cast<std::uint32_t>(error.value());
    if (error.category() != std::generic_category()) return 0;
    for (const ErrnoCode& known : kErrnoCodes) {
        if (error == std::make_error_code(known.condition)) return known.code;
    }
    return 0;
}

}  // namespace quorvel
