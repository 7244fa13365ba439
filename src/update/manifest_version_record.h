// The highest manifest version this Windows user's launcher has accepted for one client folder.
// It lives in the user's registry under the launcher's own key, never in the client folder, so no
// manifest (which may list any file of that folder) can reset it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvel {

// Under HKEY_CURRENT_USER; one REG_QWORD per client folder.
inline constexpr const wchar_t* kManifestVersionKey = L"Software\\Quorvel\\Launcher\\ManifestVersions";

// The value name of a folder: its absolute, normalised path in lower case without a trailing
// separator, so "C:\Jogo", "c:\jogo\" and "C:\Jogo\.\" share one record.
std::wstring ManifestVersionRecordName(const std::filesystem::path& clientDirectory);

// 0 when nothing has been accepted yet. False with a Portuguese message when the record exists but
// cannot be read.
bool ReadAcceptedManifestVersion(const std::filesystem::path& clientDirectory, std::uint64_t& version,
                                 std::wstring& error);

// Stores `version` unless the record already holds it or a higher one; never lowers it.
bool RaiseAcceptedManifestVersion(const std::filesystem::path& clientDirectory, std::uint64_t version,
                                  std::wstring& error);

}  // namespace quorvel
