// The launcher's own rules, as the tool applies them: the manifest parser with its path-safety and
// containment rules, and the URL of a listed file. The code is the launcher's (src/update); only
// the full-path normalisation and the upper-casing differ between builds: the system's own on
// Windows, the tool's copies of them on Linux (kToolNameRules).
#pragma once

#include "update/manifest/manifest.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::tool {

// Where a player's client typically lives; the containment rule is checked against it when the
// real place is unknown (generate, check-site) or not a Windows folder (Linux).
inline constexpr const wchar_t* kTypicalClientDirectory = L"C:\\Jogos\\Quorvel";

// The tool's copies of the system's rules the launcher's parser is handed: the full-path
// normalisation (windows_full_path.h) and the upper-casing of file names (windows_names.h).
extern const WindowsNameRules kToolNameRules;

// ParseManifest as the launcher runs it in `clientDirectory` (Windows only; elsewhere, and for an
// empty path, in kTypicalClientDirectory).
bool ParseAsLauncher(std::string_view manifest, const std::filesystem::path& clientDirectory,
                     ManifestEntries& entries, std::wstring& error);

// The reserved suffix (kReservedFileSuffixes) that `relativePath` (UTF-8) ends in as written,
// letters compared as Windows compares names; empty when none. The launcher refuses such a listed
// file (also behind trailing dots or blanks, which WindowsNameProblem refuses on their own).
std::wstring ReservedSuffixOf(std::string_view relativePath);
// The path field of every file line of `manifest`, as written (UTF-8), lines the launcher reads as
// one entry included: for checks on the names themselves of a manifest ParseAsLauncher accepted.
std::vector<std::string> ListedPaths(std::string_view manifest);

// True for a chunk index, which the tool writes beside a published file (`<file>.quorvel-chunks`).
bool IsChunkIndexName(std::string_view relativePath);

// Whether a path names a file the launcher itself writes at the top of the client folder for the
// player (its support log, QuorvelLauncher.log, and the older one, QuorvelLauncher.log.1; letter
// case aside): the player's own, never a client file.
bool IsLauncherOwnFileName(std::string_view relativePath);

// JoinUrl(base, EncodeUrlPath(path)): the address the launcher requests for a listed file.
std::wstring LauncherFileUrl(std::wstring_view baseUrl, std::wstring_view relativePath);

// The local file the launcher's check phase looks at: the client folder joined with the listed
// path, its separators kept (read as separators on Linux too).
std::filesystem::path LocalPath(const std::filesystem::path& clientDirectory, std::wstring_view relativePath);

}  // namespace quorvel::tool
