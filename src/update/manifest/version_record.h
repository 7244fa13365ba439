// The highest manifest version this Windows user's launcher has accepted for one client folder,
// kept apart for each trusted key (the one that verified the manifest): a launcher released
// without a leaked or mistyped key leaves that key's versions behind. A folder is known by its
// identity, the final path the file system resolves it to, so a short name, another drive letter
// or a junction reach the same record. The record lives in the user's registry under the
// launcher's own key, never in the client folder, so no manifest (which may list any file of that
// folder) can reset it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Under HKEY_CURRENT_USER, one subkey per trusted key (its 64 bytes X || Y in hexadecimal), in it
// one REG_QWORD per folder identity.
inline constexpr const wchar_t* kManifestVersionByKeyKey = L"Software\\Quorvel\\Launcher\\ManifestVersionsByKey";
// The record of earlier launchers: one REG_QWORD per folder spelling, for all keys together. Read
// until a folder has a record of its own, then carried into it for every key trusted at that time.
inline constexpr const wchar_t* kManifestVersionKey = L"Software\\Quorvel\\Launcher\\ManifestVersions";

// The earlier record's value name of a folder: its absolute, normalised path in lower case without
// a trailing separator ("C:\Jogo", "c:\jogo\" and "C:\Jogo\.\" share one).
std::wstring ManifestVersionRecordName(const std::filesystem::path& clientDirectory);

// The folder's identity: the final path of the folder opened as itself (GetFinalPathNameByHandleW,
// without the "\\?\" prefix), upper-cased as the file system compares names. A folder that cannot
// be opened is known by its full path instead.
std::wstring ClientFolderIdentity(const std::filesystem::path& clientDirectory);

// The subkey name of one key (64 raw bytes).
std::wstring ManifestKeyRecordName(std::string_view publicKey);

// `versions[i]` is the highest version accepted under `publicKeys[i]`, 0 when none; an earlier
// record counts for every key while the folder has none of its own. 0, or the status of the
// failed registry call when a record exists but cannot be read (ERROR_INVALID_DATA for a value
// that is no REG_QWORD).
std::uint32_t ReadAcceptedManifestVersions(const std::filesystem::path& clientDirectory,
                                           const std::vector<std::string>& publicKeys,
                                           std::vector<std::uint64_t>& versions);

// Raises the record of `publicKeys[verifiedBy]` to `version`; never lowers a record. The first
// record of a folder also carries the earlier record into every key of `publicKeys`. 0, or the
// status of the failed registry call.
std::uint32_t RaiseAcceptedManifestVersion(const std::filesystem::path& clientDirectory,
                                           const std::vector<std::string>& publicKeys, std::size_t verifiedBy,
                                           std::uint64_t version);

}  // namespace quorvel
