// Path questions the launcher asks: where its exe lives, whether a file exists, making a file's
// folder. None of them throws for a filesystem error.
#pragma once

#include <filesystem>

namespace quorvel {

// The folder of the running exe without a trailing separator (a drive root keeps its own);
// the working directory when the module name cannot be had.
std::filesystem::path ExecutableDirectory();

bool IsRegularFile(const std::filesystem::path& path);

// Creates the missing folders above `file`. True for a bare name and for a parent that exists,
// whatever it is.
bool EnsureParentDirectory(const std::filesystem::path& file);

}  // namespace quorvel
