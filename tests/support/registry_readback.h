// Reading back what a test's code wrote to the registry, type and bytes as stored.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

struct StoredValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;

    // The number of a REG_DWORD-sized value, 0 for any other size.
    DWORD Dword() const;
    // The text of a string value without its terminating nulls.
    std::wstring Text() const;
};

// The value in one registry view (KEY_WOW64_32KEY or KEY_WOW64_64KEY); none when key or value is missing.
std::optional<StoredValue> ReadStoredValue(HKEY root, const std::wstring& keyPath, const std::wstring& name,
                                           REGSAM view = KEY_WOW64_32KEY);

}  // namespace quorvel::test
