/*
 * Remembers in the current user's registry the highest manifest version accepted for a client
 * folder, separately for each signing key. Each key has a subkey named by its hex digits, holding
 * one QWORD value per folder, named by ClientFolderIdentity. An earlier record, one value per
 * folder with no key attached, counts only until some key has a value for that folder; raising a
 * version first carries it over to the other given keys. Reads and raises both start from
 * EarlierVersion, and a missing record is no error, while other registry failures go back to the
 * caller.
 */
#include "update/manifest/version_record.h"

#include <windows.h>

#include <algorithm>

#include "update/manifest/manifest.h"
#include "util/handles.h"
#include "util/paths.h"
#include "util/strings.h"

namespace quorvel {

namespace {

// Reads the value into `version`; ERROR_FILE_NOT_FOUND when there is none.
LSTATUS QueryVersion(HKEY key, const std::wstring& name, std::uint64_t& version) {
    DWORD type = 0;
    std::uint64_t value = 0;
    DWORD size = sizeof value;
    const LSTATUS status =
        RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (status != ERROR_SUCCESS) return status;
    // A value of another type or size is an error, not a missing record, and leaves `version`
    // untouched.
    if (type != REG_QWORD || size != sizeof value) return ERROR_INVALID_DATA;
    version = value;
    return ERROR_SUCCESS;
}

// The value `name` under HKEY_CURRENT_USER\`path`; ERROR_FILE_NOT_FOUND when the key or the value
// is missing.
LSTATUS ReadVersion(const std::wstring& path, const std::wstring& name, std::uint64_t& version) {
    UniqueRegistryKey key;
    const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, key.put());
    if (status != ERROR_SUCCESS) return status;
    return QueryVersion(key.get(), name, version);
}

std::wstring KeyRecordPath(std::string_view publicKey) {
    return std::wstring(kManifestVersionByKeyKey) + L"\\" + ManifestKeyRecordName(publicKey);
}

// Whether any key, trusted now or not, has a record of the folder: once one has, the earlier
// record no longer counts (it was carried into the keys of that time).
LSTATUS FolderHasOwnRecord(const std::wstring& identity, bool& has) {
    has = false;
    UniqueRegistryKey byKey;
    LSTATUS status =
        RegOpenKeyExW(HKEY_CURRENT_USER, kManifestVersionByKeyKey, 0, KEY_ENUMERATE_SUB_KEYS, byKey.put());
    // Without the parent key no signing key has recorded anything yet.
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // Reset on every round: the call takes the buffer's room here and replaces it with the
        // name's length. Registry key names have at most 255 characters, so 256 holds one with its
        // terminator.
        DWORD length = 256;
        status = RegEnumKeyExW(byKey.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS) return status;
        std::uint64_t ignored = 0;
        status = ReadVersion(std::wstring(kManifestVersionByKeyKey) + L"\\" + std::wstring(name, length), identity,
                             ignored);
        if (status == ERROR_SUCCESS) {
            has = true;
            return ERROR_SUCCESS;
        }
        // Only a missing value lets the search go on; after another error it is unknown whether
        // this key holds a record, so no answer is given.
        if (status != ERROR_FILE_NOT_FOUND) return status;
    }
}

// The earlier record of the folder while it has none of its own; 0 when there is none.
LSTATUS EarlierVersion(const std::filesystem::path& clientDirectory, const std::wstring& identity,
                       std::uint64_t& version) {
    version = 0;
    bool own = false;
    LSTATUS status = FolderHasOwnRecord(identity, own);
    // Leaves `version` at 0 both on an error and when a key's record has taken over.
    if (status != ERROR_SUCCESS || own) return status;
    // The earlier record goes by the lower-cased path of ManifestVersionRecordName, not by
    // `identity`.
    status = ReadVersion(kManifestVersionKey, ManifestVersionRecordName(clientDirectory), version);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Writes only upwards: with 7 stored, 5 or 7 changes nothing and 9 is written. A missing value is
// created.
LSTATUS RaiseVersion(const std::wstring& path, const std::wstring& name, std::uint64_t version) {
    UniqueRegistryKey key;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS) return status;
    std::uint64_t current = 0;
    status = QueryVersion(key.get(), name, current);
    if (status == ERROR_SUCCESS && current >= version) return ERROR_SUCCESS;
    // A value that cannot be read as a version is reported, not overwritten.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
    status = RegSetValueExW(key.get(), name.c_str(), 0, REG_QWORD, reinterpret_cast<const BYTE*>(&version),
                            sizeof version);
    if (status != ERROR_SUCCESS) return status;
    // Returns once the key is written to disk, so a recorded version does not depend on the
    // registry's later lazy write.
    return RegFlushKey(key.get());
}

std::wstring WithoutTrailingSeparators(std::wstring path) {
    // Keep the separator of a drive root ("C:\") so it stays a path.
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

// GetFinalPathNameByHandleW of the folder itself; empty when it cannot be opened or resolved.
std::wstring FinalPath(const std::filesystem::path& folder) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory. Asking for attributes
    // only, with all sharing allowed, keeps the open from getting in the way of other users of the
    // folder.
    const UniqueFile handle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return {};
    constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    // Asked with no room, the call gives the length with its terminator.
    const DWORD needed = GetFinalPathNameByHandleW(handle.get(), nullptr, 0, kFlags);
    if (needed == 0) return {};
    std::wstring path(needed, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle.get(), path.data(), needed, kFlags);
    // On success the length leaves out the terminator and is below `needed`; a larger one means
    // the path grew between the two calls.
    if (length == 0 || length >= needed) return {};
    path.resize(length);
    constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";
    constexpr std::wstring_view kLocalPrefix = L"\\\\?\\";
    // Tested first, since a UNC path starts with the local prefix too: "\\?\UNC\server\share"
    // becomes "\\server\share", and "\\?\C:\Games" becomes "C:\Games".
    if (path.starts_with(kUncPrefix)) return L"\\\\" + path.substr(kUncPrefix.size());
    if (path.starts_with(kLocalPrefix)) return path.substr(kLocalPrefix.size());
    return path;
}

}  // namespace

// Works on the path's text alone, without resolving links. Existing earlier records are found by
// this exact spelling, so changing it would lose them.
std::wstring ManifestVersionRecordName(const std::filesystem::path& clientDirectory) {
    std::error_code ignored;
    std::wstring name = std::filesystem::absolute(clientDirectory, ignored).lexically_normal().native();
    if (name.empty()) name = clientDirectory.lexically_normal().native();
    return ToLowerWide(WithoutTrailingSeparators(std::move(name)));
}

// Asks the system for the opened folder's final path, so that spellings through a link or a short
// name lead to one record. The full path and then the plain normalised text stand in when that
// fails; an empty directory means the current one.
std::wstring ClientFolderIdentity(const std::filesystem::path& clientDirectory) {
    std::wstring path = FinalPath(clientDirectory.empty() ? std::filesystem::path(L".") : clientDirectory);
    if (path.empty()) path = FullPathName(clientDirectory.empty() ? L"." : clientDirectory.native());
    if (path.empty()) path = clientDirectory.lexically_normal().native();
    return FileSystemUpperCase(WithoutTrailingSeparators(std::move(path)));
}

// Two digits per byte, so a 64-byte key gives 128 characters, within the registry's limit. Hex
// also suits key names that ignore case, where two base64 texts differing only in case would meet.
std::wstring ManifestKeyRecordName(std::string_view publicKey) {
    constexpr const wchar_t* kDigits = L"0123456789abcdef";
    std::wstring name;
    for (const char byte : publicKey) {
        const auto value = static_cast<unsigned char>(byte);
        name += kDigits[value >> 4];
        name += kDigits[value & 0xF];
    }
    return name;
}

std::uint32_t ReadAcceptedManifestVersions(const std::filesystem::path& clientDirectory,
                                           const std::vector<std::string>& publicKeys,
                                           std::vector<std::uint64_t>& versions) {
    const std::wstring identity = ClientFolderIdentity(clientDirectory);
    std::uint64_t earlier = 0;
    const LSTATUS earlierStatus = EarlierVersion(clientDirectory, identity, earlier);
    if (earlierStatus != ERROR_SUCCESS) return static_cast<std::uint32_t>(earlierStatus);
    // One version per key, in the order of `publicKeys`, 0 where nothing is recorded. With an
    // earlier record of 12 and no key records, two keys give 12 and 12.
    versions.assign(publicKeys.size(), earlier);
    for (std::size_t i = 0; i < publicKeys.size(); ++i) {
        std::uint64_t value = 0;
        const LSTATUS status = ReadVersion(KeyRecordPath(publicKeys[i]), identity, value);
        if (status == ERROR_SUCCESS) {
            versions[i] = std::max(versions[i], value);
        } else if (status != ERROR_FILE_NOT_FOUND) {
            // `versions` may be partly filled by now, so it counts only when the result is
            // ERROR_SUCCESS.
            return static_cast<std::uint32_t>(status);
        }
    }
    return ERROR_SUCCESS;
}

std::uint32_t RaiseAcceptedManifestVersion(const std::filesystem::path& clientDirectory,
                                           const std::vector<std::string>& publicKeys, std::size_t verifiedBy,
                                           std::uint64_t version) {
    if (verifiedBy >= publicKeys.size()) return ERROR_INVALID_PARAMETER;
    const std::wstring identity = ClientFolderIdentity(clientDirectory);
    std::uint64_t earlier = 0;
    LSTATUS status = EarlierVersion(clientDirectory, identity, earlier);
    if (status != ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
    // No key trusted now loses what the earlier record protected.
    for (std::size_t i = 0; earlier > 0 && i < publicKeys.size(); ++i) {
        // The verifying key is written last, with the higher of both versions. Earlier record 12,
        // version 13 verified by key 0 of two: key 1 gets 12, then key 0 gets 13.
        if (i == verifiedBy) continue;
        status = RaiseVersion(KeyRecordPath(publicKeys[i]), identity, earlier);
        if (status != ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
    }
    return static_cast<std::uint32_t>(
        RaiseVersion(KeyRecordPath(publicKeys[verifiedBy]), identity, std::max(version, earlier)));
}

}  // namespace quorvel
