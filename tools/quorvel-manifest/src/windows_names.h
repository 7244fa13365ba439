// Names that a player's Windows stores exactly as listed. The launcher's own rules keep a file
// inside the client folder; these catch what would still go wrong on a player's disk: characters
// Windows refuses (':' would even open an alternate data stream), reserved device names, elements
// ending in a dot or a space (Windows silently drops them), and paths that are one file on a
// case-insensitive disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::tool {

// Why Windows cannot store `relativePath` (UTF-8, '/' or '\' separators) as written; empty when
// it can.
std::string WindowsNameProblem(std::string_view relativePath);

// Every UTF-16 unit upper-cased as Windows compares file names, from a table of the system's own
// mapping (windows_names_upper_case.inc); what the launcher's same-file key does with the system
// itself. Code points above U+FFFF stay as they are.
std::wstring WindowsUpperCase(std::wstring_view text);

struct NameClash {
    std::string first;
    std::string second;
    std::string reason;
};

// Pairs of paths that name the same file on a Windows disk (letters differing only in case, over
// all of Unicode as WindowsUpperCase folds them), or a file that another path needs as a folder.
// Exact duplicates are not clashes: the launcher reads a repeated line as one entry.
std::vector<NameClash> FindNameClashes(const std::vector<std::string>& relativePaths);

}  // namespace quorvel::tool
