// The files of a client folder as `generate` lists them: every regular file below the folder
// (a link to a file counts as that file), in one stable order (byte order of the UTF-8 path with
// '/' separators), minus the excluded ones. Links to folders are not followed.
#pragma once

#include "exclude_pattern.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::tool {

struct ClientFile {
    std::string relativePath;  // UTF-8, '/' separators
    std::filesystem::path fullPath;
};

struct WalkResult {
    std::vector<ClientFile> files;
    std::vector<std::string> problems;  // one readable line each; the listing is unusable if any
};

WalkResult ListClientFiles(const std::filesystem::path& root, const std::vector<ExcludePattern>& excludes);

// The whole of `file` in `bytes`; false (and `bytes` untouched) when it cannot be opened or read.
bool ReadWholeFile(const std::filesystem::path& file, std::string& bytes);

}  // namespace quorvel::tool
