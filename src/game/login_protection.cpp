#include "game/login_protection.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>

#include "util/system_library.h"

namespace quorvel {

namespace {

// The data protection library is loaded when a login name is first protected or read back, so a
// start without a remembered name never pays for loading it.
struct DataProtection {
    using Protect = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                                  DATA_BLOB*);
    using Unprotect = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                                    DATA_BLOB*);
    using ToText = BOOL(WINAPI*)(const BYTE*, DWORD, DWORD, LPWSTR, DWORD*);
    using FromText = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, BYTE*, DWORD*, DWORD*, DWORD*);

    Protect protect = SystemFunction<Protect>(L"crypt32.dll", "CryptProtectData");
    Unprotect unprotect = SystemFunction<Unprotect>(L"crypt32.dll", "CryptUnprotectData");
    ToText toText = SystemFunction<ToText>(L"crypt32.dll", "CryptBinaryToStringW");
    FromText fromText = SystemFunction<FromText>(L"crypt32.dll", "CryptStringToBinaryW");

    bool Available() const { return protect && unprotect && toText && fromText; }
};

const DataProtection& Crypt() {
    static const DataProtection functions;
    return functions;
}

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
    const DataProtection& crypt = Crypt();
    if (!crypt.Available()) return {};

    DATA_BLOB input{};
    input.cbData = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    input.pbData = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(name.data()));
    LocalBlob output;
    if (!crypt.protect(&input, L"QuorvelLauncher", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                       &output.blob)) {
        return {};
    }

    constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD count = 0;
    if (!crypt.toText(output.blob.pbData, output.blob.cbData, kFlags, nullptr, &count) || count == 0) {
        return {};
    }
    std::wstring text(count, L'\0');
    if (!crypt.toText(output.blob.pbData, output.blob.cbData, kFlags, text.data(), &count)) return {};
    // The measured count has room for the terminating zero.
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

std::wstring UnprotectLoginName(const std::wstring& text) {
    if (text.empty()) return {};
    const DataProtection& crypt = Crypt();
    if (!crypt.Available()) return {};

    DWORD size = 0;
    if (!crypt.fromText(text.c_str(), 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr) || size == 0) {
        return {};
    }
    std::vector<BYTE> bytes(size);
    if (!crypt.fromText(text.c_str(), 0, CRYPT_STRING_BASE64, bytes.data(), &size, nullptr, nullptr)) {
        return {};
    }

    DATA_BLOB input{};
    input.cbData = size;
    input.pbData = bytes.data();
    LocalBlob output;
    if (!crypt.unprotect(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output.blob)) {
        return {};
    }
    std::wstring name(output.blob.cbData / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), output.blob.pbData, name.size() * sizeof(wchar_t));
    return name;
}

}  // namespace quorvel
