#include "update/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "util/unique_handle.h"

namespace quorvel {

namespace {

constexpr DWORD kReadBufferBytes = 1024 * 1024;

void CloseProvider(BCRYPT_ALG_HANDLE provider) { BCryptCloseAlgorithmProvider(provider, 0); }
void DestroyHash(BCRYPT_HASH_HANDLE hash) { BCryptDestroyHash(hash); }

using ProviderHandle = UniqueHandle<BCRYPT_ALG_HANDLE, CloseProvider>;
using HashHandle = UniqueHandle<BCRYPT_HASH_HANDLE, DestroyHash>;
// INVALID_HANDLE_VALUE cannot be a template argument; CreateFileW's failure value is mapped to null.
using FileHandle = UniqueHandle<HANDLE, CloseHandle>;

bool Succeeded(NTSTATUS status) { return status >= 0; }

bool QueryLength(BCRYPT_ALG_HANDLE provider, const wchar_t* property, DWORD& value) {
    ULONG written = 0;
    return Succeeded(
        BCryptGetProperty(provider, property, reinterpret_cast<PUCHAR>(&value), sizeof value, &written, 0));
}

bool HashWholeFile(const std::filesystem::path& file, std::string& digest) {
    // Shared for reading and writing so a file another program merely has open can still be
    // checked; a file opened without sharing fails here and counts as out of date.
    const HANDLE opened = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;
    FileHandle input(opened);

    ProviderHandle provider;
    if (!Succeeded(BCryptOpenAlgorithmProvider(provider.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
    DWORD objectLength = 0;
    DWORD digestLength = 0;
    if (!QueryLength(provider.get(), BCRYPT_OBJECT_LENGTH, objectLength) ||
        !QueryLength(provider.get(), BCRYPT_HASH_LENGTH, digestLength)) {
        return false;
    }

    // The hash object lives in this buffer, so it is declared before the handle that uses it.
    std::vector<UCHAR> hashObject(objectLength, 0);
    std::vector<UCHAR> digestBytes(digestLength, 0);
    HashHandle hash;
    if (!Succeeded(BCryptCreateHash(provider.get(), hash.put(), hashObject.data(), objectLength, nullptr, 0, 0))) {
        return false;
    }

    std::vector<UCHAR> buffer(kReadBufferBytes);
    for (;;) {
        DWORD read = 0;
        // A read error ends in false rather than in the digest of the bytes read so far.
        if (!ReadFile(input.get(), buffer.data(), kReadBufferBytes, &read, nullptr)) return false;
        if (read == 0) break;
        if (!Succeeded(BCryptHashData(hash.get(), buffer.data(), read, 0))) return false;
    }
    if (!Succeeded(BCryptFinishHash(hash.get(), digestBytes.data(), digestLength, 0))) return false;

    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(digestBytes.size() * 2);
    for (UCHAR byte : digestBytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    digest = std::move(text);
    return true;
}

}  // namespace

bool Sha256File(const std::filesystem::path& file, std::string& digest) {
    try {
        return HashWholeFile(file, digest);
    } catch (...) {
        // Only an allocation can throw here; it is a failure like any other.
        return false;
    }
}

}  // namespace quorvel
