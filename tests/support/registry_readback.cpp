#include "support/registry_readback.h"

#include <cstring>

#include "util/handles.h"

namespace quorvel::test {

DWORD StoredValue::Dword() const {
    DWORD value = 0;
    if (data.size() == sizeof(value)) std::memcpy(&value, data.data(), sizeof(value));
    return value;
}

std::wstring StoredValue::Text() const {
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

std::optional<StoredValue> ReadStoredValue(HKEY root, const std::wstring& keyPath, const std::wstring& name,
                                           REGSAM view) {
    UniqueRegistryKey key;
    if (RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_QUERY_VALUE | view, key.put()) != ERROR_SUCCESS) return std::nullopt;
    StoredValue value;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.data.resize(size);
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &value.type, value.data.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.data.resize(size);
    return value;
}

}  // namespace quorvel::test
