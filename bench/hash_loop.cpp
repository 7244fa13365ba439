// The platform's own limit for the check phase: every listed file hashed with CNG SHA-256 through
// plain ReadFile calls, nothing else. Usage: bench_hash_loop CLIENT_DIR MANIFEST
#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "util/unique_handle.h"

namespace {

using namespace quorvel;
using namespace quorvel::bench;

void CloseProvider(BCRYPT_ALG_HANDLE provider) { BCryptCloseAlgorithmProvider(provider, 0); }
using ProviderHandle = UniqueHandle<BCRYPT_ALG_HANDLE, CloseProvider>;
using HashHandle = UniqueHandle<BCRYPT_HASH_HANDLE, BCryptDestroyHash>;
// INVALID_HANDLE_VALUE cannot be a template argument; a failed CreateFileW is held as null.
using FileHandle = UniqueHandle<HANDLE, CloseHandle>;

HANDLE OrNull(HANDLE file) { return file == INVALID_HANDLE_VALUE ? nullptr : file; }

constexpr DWORD kChunk = 1 << 20;  // the update run reads 1 MiB at a time too

std::string Hex(const std::vector<unsigned char>& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

// False when the file is missing or unreadable; the digest then stays empty.
bool HashFile(BCRYPT_ALG_HANDLE provider, DWORD objectLength, const std::wstring& path,
              std::vector<unsigned char>& buffer, std::string& digest, std::uint64_t& bytes) {
    FileHandle file(OrNull(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
    if (!file) return false;
    std::vector<unsigned char> object(objectLength);
    HashHandle hash;
    if (BCryptCreateHash(provider, hash.put(), object.data(), objectLength, nullptr, 0, 0) < 0) return false;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer.data(), kChunk, &read, nullptr)) return false;
        if (read == 0) break;
        if (BCryptHashData(hash.get(), buffer.data(), read, 0) < 0) return false;
        bytes += read;
    }
    std::vector<unsigned char> value(32);
    if (BCryptFinishHash(hash.get(), value.data(), 32, 0) < 0) return false;
    digest = Hex(value);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) Fail("usage: bench_hash_loop CLIENT_DIR MANIFEST");
    const std::wstring clientDir = argv[1];
    const std::vector<ListedFile> files = ReadListedFiles(argv[2]);

    const double start = NowSeconds();
    ProviderHandle provider;
    if (BCryptOpenAlgorithmProvider(provider.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
        Fail("no SHA256 provider");
    }
    DWORD objectLength = 0;
    ULONG written = 0;
    if (BCryptGetProperty(provider.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                          sizeof(objectLength), &written, 0) < 0) {
        Fail("no ObjectLength");
    }
    std::vector<unsigned char> buffer(kChunk);
    std::uint64_t bytes = 0;
    std::uint64_t mismatched = 0;
    for (const ListedFile& listed : files) {
        std::string digest;
        if (!HashFile(provider.get(), objectLength, clientDir + L"\\" + listed.path, buffer, digest, bytes) ||
            digest != listed.sha256) {
            ++mismatched;
        }
    }
    const double seconds = NowSeconds() - start;

    Report("files", static_cast<std::uint64_t>(files.size()));
    Report("bytes", bytes);
    Report("mismatched", mismatched);
    Report("seconds", seconds);
    Report("peak_working_set", PeakWorkingSetBytes());
    return mismatched == 0 ? 0 : 1;
}
