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

std::string Narrow(const std::wstring& text);

}  // namespace quorvel::bench
