// The update manifest: one `path|size|sha256` line per game-client file the launcher keeps up to
// date, and the path rules that keep every listed file inside the client directory. The launcher
// and the operator's publishing tool both go through these functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Appended to a target's full path for the download that will replace it. The containment rule
// checks that name too, so it lives beside the rule.
inline constexpr const wchar_t* kTemporaryFileSuffix = L".quorvel.tmp";

struct ManifestEntry {
    std::wstring path;   // relative to the client directory, exactly as written (separators kept)
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal characters
};

// Parses the manifest bytes as downloaded (UTF-8, optional byte order mark, LF or CR LF lines,
// "#" comment lines). `entries` is cleared and filled in line order. Every path must pass
// IsSafeRelativePath and IsInsideDirectory(clientDirectory, path). On failure `error` names the
// first bad line and `entries` holds only what came before it; on success `error` is untouched.
bool ParseManifest(std::string_view manifest, const std::filesystem::path& clientDirectory,
                   std::vector<ManifestEntry>& entries, std::wstring& error);

// The written rule: not empty, at most 32,767 UTF-16 units, no leading separator, no ':'
// anywhere, no character below U+0020, no element "..", no element naming COM or LPT with a
// superscript 1, 2 or 3 (a device on Windows, with or without an extension), and a last element
// that names a file (not empty, not "." or ".."). Both '/' and '\' separate elements.
bool IsSafeRelativePath(std::wstring_view path);

// True when `directory` joined with `relativePath`, and the same with kTemporaryFileSuffix
// appended, normalised the way Windows normalises paths (GetFullPathNameW: trailing dots and
// spaces dropped, device names, ...), both name files strictly inside the normalised `directory`,
// in one folder, and not the same file. An empty directory stands for the working directory.
bool IsInsideDirectory(const std::filesystem::path& directory, std::wstring_view relativePath);

// The same rules on text alone, with the platform's full-path normalisation passed in: the two
// functions above hand over GetFullPathNameW (manifest_windows.cpp); the operator's tool, built on
// Linux too, hands over its copy of those rules. `directory` is then a Windows path as text.
using FullPathNameFunction = std::wstring (*)(std::wstring_view path);
bool ParseManifest(std::string_view manifest, std::wstring_view clientDirectory, FullPathNameFunction fullPathName,
                   std::vector<ManifestEntry>& entries, std::wstring& error);
bool IsInsideDirectory(std::wstring_view directory, std::wstring_view relativePath, FullPathNameFunction fullPathName);

}  // namespace quorvel
