// Path questions the launcher asks: where its exe lives, whether a file exists, making a file's
// folder. None of them throws for a filesystem error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

// The full path of this process's exe; empty when it cannot be had.
std::filesystem::path RunningExecutablePath();

// The folder of the running exe without a trailing separator (a drive root keeps its own);
// the working directory when the module name cannot be had.
std::filesystem::path ExecutableDirectory();

// `path` made full the way Windows makes it (GetFullPathNameW: separators, dots, trailing blanks
// and dots); empty when the system cannot.
std::wstring FullPathName(std::wstring_view path);

bool IsRegularFile(const std::filesystem::path& path);

// Creates the missing folders above `file`. True for a bare name and for a parent that exists,
// whatever it is; false with the Windows error code of the failure (ERROR_PATH_NOT_FOUND when a
// folder on the way is a file).
bool EnsureParentDirectory(const std::filesystem::path& file, std::uint32_t& code);
bool EnsureParentDirectory(const std::filesystem::path& file);

}  // namespace quorvel
