#include "bench_support.h"

#include <windows.h>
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

}  // namespace quorvel::bench
