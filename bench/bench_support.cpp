#include "bench_support.h"

#include <windows.h>
#include <bcrypt.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "util/text.h"

namespace quorvel::bench {

std::vector<ListedFile> ReadListedFiles(const std::filesystem::path& manifest) {
    std::ifstream in(manifest, std::ios::binary);
    if (!in) Fail("cannot read the manifest " + Narrow(manifest.wstring()));
    std::vector<ListedFile> files;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t first = line.find('|');
        const size_t second = first == std::string::npos ? first : line.find('|', first + 1);
        if (second == std::string::npos) Fail("bad manifest line: " + line);
        ListedFile file;
        file.path = Utf8ToWide(line.substr(0, first));
        file.size = std::strtoull(line.c_str() + first + 1, nullptr, 10);
        file.sha256 = line.substr(second + 1);
        files.push_back(std::move(file));
    }
    return files;
}

double NowSeconds() {
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return value;
    }();
    static const LARGE_INTEGER start = [] {
        LARGE_INTEGER value;
        QueryPerformanceCounter(&value);
        return value;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::uint64_t PeakWorkingSetBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
    return counters.PeakWorkingSetSize;
}

std::wstring EncodeUrlPath(const std::wstring& path) {
    std::wstring slashed = path;
    for (wchar_t& c : slashed) {
        if (c == L'\\') c = L'/';
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::wstring out;
    for (const unsigned char byte : WideToUtf8(slashed)) {
        const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '/' ||
                          byte == '_' || byte == '~';
        if (keep) {
            out += static_cast<wchar_t>(byte);
        } else {
            out += L'%';
            out += static_cast<wchar_t>(kHex[byte >> 4]);
            out += static_cast<wchar_t>(kHex[byte & 15]);
        }
    }
    return out;
}

void Report(const char* key, const std::string& value) {
    std::printf("%s=%s\n", key, value.c_str());
    std::fflush(stdout);
}

void Report(const char* key, double value) {
    std::printf("%s=%.6f\n", key, value);
    std::fflush(stdout);
}

void Report(const char* key, std::uint64_t value) {
    std::printf("%s=%llu\n", key, static_cast<unsigned long long>(value));
    std::fflush(stdout);
}

void Fail(const std::string& message) {
    std::fprintf(stderr, "error: %s\n", message.c_str());
    std::fflush(stderr);
    std::exit(2);
}

std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }

CngSha256::CngSha256() {
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) Fail("no SHA256 provider");
    provider_ = provider;
    DWORD objectLength = 0;
    ULONG written = 0;
    if (BCryptGetProperty(provider, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                          sizeof(objectLength), &written, 0) < 0) {
        Fail("no ObjectLength");
    }
    object_.resize(objectLength);
}

CngSha256::~CngSha256() {
    if (hash_) BCryptDestroyHash(hash_);
    BCryptCloseAlgorithmProvider(provider_, 0);
}

void CngSha256::Begin() {
    if (hash_) BCryptDestroyHash(hash_);
    hash_ = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(provider_, &hash, object_.data(), static_cast<ULONG>(object_.size()), nullptr, 0, 0) < 0) {
        Fail("BCryptCreateHash failed");
    }
    hash_ = hash;
}

void CngSha256::Update(const void* data, std::uint32_t length) {
    if (BCryptHashData(hash_, static_cast<PUCHAR>(const_cast<void*>(data)), length, 0) < 0) {
        Fail("BCryptHashData failed");
    }
}

std::string CngSha256::Finish() {
    unsigned char value[32];
    if (BCryptFinishHash(hash_, value, sizeof(value), 0) < 0) Fail("BCryptFinishHash failed");
    BCryptDestroyHash(hash_);
    hash_ = nullptr;
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : value) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

bool HashFileWithCng(CngSha256& sha, const std::wstring& path, std::vector<unsigned char>& buffer,
                     std::string& digest, std::uint64_t& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    sha.Begin();
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            ok = false;
            break;
        }
        if (read == 0) break;
        sha.Update(buffer.data(), read);
        bytes += read;
    }
    CloseHandle(file);
    const std::string value = sha.Finish();
    if (ok) digest = value;
    return ok;
}

}  // namespace quorvel::bench
