#include "game/login_protection.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>

namespace quorvel {

namespace {

// Blobs that CryptProtectData and CryptUnprotectData allocate belong to LocalFree.
struct LocalBlob {
    DATA_BLOB blob{};
    LocalBlob() = default;
    LocalBlob(const LocalBlob&) = delete;
    LocalBlob& operator=(const LocalBlob&) = delete;
    ~LocalBlob() {
        if (blob.pbData != nullptr) LocalFree(blob.pbData);
    }
};

}  // namespace

std::wstring ProtectLoginName(const std::wstring& name) {
    if (name.empty()) return {};

    DATA_BLOB input{};
    input.cbData = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    input.pbData = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(name.data()));
    LocalBlob output;
    if (!CryptProtectData(&input, L"QuorvelLauncher", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &output.blob)) {
        return {};
    }

    constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD count = 0;
    if (!CryptBinaryToStringW(output.blob.pbData, output.blob.cbData, kFlags, nullptr, &count) || count == 0) {
        return {};
    }
    std::wstring text(count, L'\0');
    if (!CryptBinaryToStringW(output.blob.pbData, output.blob.cbData, kFlags, text.data(), &count)) return {};
    // The measured count has room for the terminating zero.
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

std::wstring UnprotectLoginName(const std::wstring& text) {
    if (text.empty()) return {};

    DWORD size = 0;
    if (!CryptStringToBinaryW(text.c_str(), 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr) || size == 0) {
        return {};
    }
    std::vector<BYTE> bytes(size);
    if (!CryptStringToBinaryW(text.c_str(), 0, CRYPT_STRING_BASE64, bytes.data(), &size, nullptr, nullptr)) {
        return {};
    }

    DATA_BLOB input{};
    input.cbData = size;
    input.pbData = bytes.data();
    LocalBlob output;
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output.blob)) {
        return {};
    }
    std::wstring name(output.blob.cbData / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), output.blob.pbData, name.size() * sizeof(wchar_t));
    return name;
}

}  // namespace quorvel
