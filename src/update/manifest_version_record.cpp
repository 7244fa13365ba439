#include "update/manifest_version_record.h"

#include <windows.h>

#include "util/strings.h"
#include "util/error_text.h"
#include "util/handles.h"

namespace quorvel {

namespace {

bool Fail(std::wstring& error, const wchar_t* prefix, LSTATUS status) {
    error = prefix + WindowsErrorText(static_cast<std::uint32_t>(status));
    return false;
}

// Reads the value into `version`; ERROR_FILE_NOT_FOUND when there is none.
LSTATUS QueryVersion(HKEY key, const std::wstring& name, std::uint64_t& version) {
    DWORD type = 0;
    std::uint64_t value = 0;
    DWORD size = sizeof value;
    const LSTATUS status =
        RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_QWORD || size != sizeof value) return ERROR_INVALID_DATA;
    version = value;
    return ERROR_SUCCESS;
}

}  // namespace

std::wstring ManifestVersionRecordName(const std::filesystem::path& clientDirectory) {
    std::error_code ignored;
    std::wstring name = std::filesystem::absolute(clientDirectory, ignored).lexically_normal().native();
    if (name.empty()) name = clientDirectory.lexically_normal().native();
    // Keep the separator of a drive root ("c:\") so it stays a path.
    while (name.size() > 3 && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
    return ToLowerWide(name);
}

bool ReadAcceptedManifestVersion(const std::filesystem::path& clientDirectory, std::uint64_t& version,
                                 std::wstring& error) {
    constexpr const wchar_t* kReadError = L"Nao foi possivel ler a versao aceita do manifesto: ";
    UniqueRegistryKey key;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kManifestVersionKey, 0, KEY_QUERY_VALUE, key.put());
    if (status == ERROR_FILE_NOT_FOUND) {
        version = 0;
        return true;
    }
    if (status != ERROR_SUCCESS) return Fail(error, kReadError, status);
    std::uint64_t value = 0;
    status = QueryVersion(key.get(), ManifestVersionRecordName(clientDirectory), value);
    if (status == ERROR_FILE_NOT_FOUND) {
        version = 0;
        return true;
    }
    if (status != ERROR_SUCCESS) return Fail(error, kReadError, status);
    version = value;
    return true;
}

bool RaiseAcceptedManifestVersion(const std::filesystem::path& clientDirectory, std::uint64_t version,
                                  std::wstring& error) {
    constexpr const wchar_t* kWriteError = L"Nao foi possivel registrar a versao do manifesto: ";
    UniqueRegistryKey key;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kManifestVersionKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS) return Fail(error, kWriteError, status);
    const std::wstring name = ManifestVersionRecordName(clientDirectory);
    std::uint64_t current = 0;
    status = QueryVersion(key.get(), name, current);
    if (status == ERROR_SUCCESS && current >= version) return true;
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return Fail(error, kWriteError, status);
    status = RegSetValueExW(key.get(), name.c_str(), 0, REG_QWORD, reinterpret_cast<const BYTE*>(&version),
                            sizeof version);
    if (status != ERROR_SUCCESS) return Fail(error, kWriteError, status);
    status = RegFlushKey(key.get());
    if (status != ERROR_SUCCESS) return Fail(error, kWriteError, status);
    return true;
}

}  // namespace quorvel
