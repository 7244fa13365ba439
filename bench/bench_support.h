// Small pieces the bench programs share: reading a manifest without the update library, timing,
// the process's peak working set and the key=value lines the harness reads back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::bench {

struct ListedFile {
    std::wstring path;  // relative, as written in the manifest
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
};

// The `path|size|sha256` records of a manifest file; comments and blank lines skipped. Exits the
// process with a message on a file it cannot read: the harness made it, so that is a setup fault.
std::vector<ListedFile> ReadListedFiles(const std::filesystem::path& manifest);

// Seconds since the first call, from the performance counter.
double NowSeconds();

std::uint64_t PeakWorkingSetBytes();

// The URL path of a relative file path: separators to '/', UTF-8, everything outside the unreserved
// set percent-encoded (what the update site expects).
std::wstring EncodeUrlPath(const std::wstring& path);

// Prints one `key=value` line on stdout and flushes it.
void Report(const char* key, const std::string& value);
void Report(const char* key, double value);
void Report(const char* key, std::uint64_t value);

[[noreturn]] void Fail(const std::string& message);

// CNG SHA-256 with one provider for the object's life and a fresh hash object per Begin, the
// leanest use of the calls the update run makes.
class CngSha256 {
public:
    CngSha256();
    ~CngSha256();
    CngSha256(const CngSha256&) = delete;
    CngSha256& operator=(const CngSha256&) = delete;

    void Begin();
    void Update(const void* data, std::uint32_t length);
    std::string Finish();  // lower-case hex

private:
    void* provider_ = nullptr;
    void* hash_ = nullptr;
    std::vector<unsigned char> object_;
};

// Hashes a file read with plain ReadFile calls into `buffer` (its size is the chunk). False when
// the file cannot be opened or read.
bool HashFileWithCng(CngSha256& sha, const std::wstring& path, std::vector<unsigned char>& buffer,
                     std::string& digest, std::uint64_t& bytes);

std::string Narrow(const std::wstring& text);

}  // namespace quorvel::bench
